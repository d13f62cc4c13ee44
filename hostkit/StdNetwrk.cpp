#include "hostkit/StdNetwrk.h"

#include "foundation/BIXString.h"
#include "platform/Messenger.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zel {

namespace {

std::mutex gMessengerLock;
std::string gMessengerProgram = "smbclient";

// The description field: the NUL-ended text when the stated length matches it, else every
// non-zero byte of the stated length.
std::string DescriptionField(const TIfRow& row)
{
    const uint32_t len = std::min<uint32_t>(row.DescrLen, IF_MAX_DESCR);
    const auto* bytes = reinterpret_cast<const char*>(row.Descr.data());
    const size_t textLen = ::strnlen(bytes, IF_MAX_DESCR);
    if (row.DescrLen == textLen + 1)
        return std::string(bytes, textLen);
    std::string text;
    for (uint32_t i = 0; i < len; ++i)
        if (bytes[i] != 0)
            text += bytes[i];
    return text;
}

// The record's readers split it at every ";" (without quotes), so a ";" in a name or a
// description (an alias may hold any text) would shift every later field: it becomes ",".
std::string FieldText(std::string text)
{
    std::replace(text.begin(), text.end(), ';', ',');
    return text;
}

}  // namespace

std::string MacToText(int32_t length, const uint8_t address[8])
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    const int32_t n = std::min<int32_t>(length, 8);
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0)
            text += '-';
        text += HEX[address[i] >> 4];
        text += HEX[address[i] & 0x0F];
    }
    return text;
}

std::string InterfaceRecord(const TIfRow& r)
{
    // Every number goes out as a signed 32-bit value, as the table's readers expect.
    return FormatExCore("0x%-x;%s;%s;%d;%d;%d;%s;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d",
                        TVarRecs{r.Index,
                                 FieldText(r.Name),
                                 FieldText(DescriptionField(r)),
                                 r.Type,
                                 r.Mtu,
                                 r.Speed,
                                 MacToText(static_cast<int32_t>(r.PhysAddrLen), r.PhysAddr.data()),
                                 r.AdminStatus,
                                 r.OperStatus,
                                 r.LastChange,
                                 r.InOctets,
                                 r.InUcastPkts,
                                 r.InNUcastPkts,
                                 r.InDiscards,
                                 r.InErrors,
                                 r.InUnknownProtos,
                                 r.OutOctets,
                                 r.OutUcastPkts,
                                 r.OutNUcastPkts,
                                 r.OutDiscards,
                                 r.OutErrors,
                                 r.OutQLen});
}

int32_t GetIfTableRecords(std::vector<std::string>* list)
{
    if (!list)
        return 0;
    list->clear();
    std::vector<TIfRow> rows;
    const int rc = ReadInterfaceTable(rows);
    if (rc != 0)
        return rc;
    for (const TIfRow& row : rows)
        list->push_back(InterfaceRecord(row));
    return 0;
}

void SetNetMessengerProgram(const std::string& program)
{
    std::lock_guard lock(gMessengerLock);
    gMessengerProgram = program;
}

int32_t NetSendMessage(const std::string& target, const std::string& from, const std::string& text)
{
    std::string program;
    {
        std::lock_guard lock(gMessengerLock);
        program = gMessengerProgram;
    }
    return SendMessengerPopup(program, target, from, text);
}

}  // namespace zel
