/*
 * Builds the lister's text lines from the interface table and the adapter device list read under a
 * root folder. Modes 1 to 3 format the rows of ReadInterfaceTable, and InterfaceTypeName and
 * DescriptionText turn each row's type number and description bytes into text. Mode 4 walks each
 * adapter from ReadNetAdapterDevices through property codes 0 to 19. GetDeviceProperty builds a
 * typed raw value from the adapter's attributes in that byte layout, and DevicePropertyText reads
 * the layout back into text; ReadDeviceProperty chains the two.
 */
#include "client/CLI_Makro.h"

#include "foundation/BIXString.h"
#include "hostkit/StdNetwrk.h"
#include "include/KoraTypes.h"

#include <algorithm>
#include <cstring>

namespace zel {

namespace {

struct TTypeName {
    uint32_t Type;
    const char* Name;
};

// InterfaceTypeName searches this list in order; any type that is not in it falls back to the hex
// form.
constexpr TTypeName TYPE_NAMES[] = {
    {IF_TYPE_OTHER, "Some other type of network interface."},
    {IF_TYPE_ETHERNET, "Ethernet"},
    {IF_TYPE_TOKEN_RING, "Token ring"},
    {IF_TYPE_PPP, "PPP"},
    {IF_TYPE_LOOPBACK, "Software loopback"},
    {IF_TYPE_ATM, "ATM"},
    {IF_TYPE_WIRELESS, "Wireless IEEE 802.11"},
    {IF_TYPE_TUNNEL, "Tunnel encapsulation"},
    {IF_TYPE_IEEE1394, "IEEE1394"},
};

// The class of network adapters, as the device sets name it.
constexpr const char* NET_CLASS_GUID = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
// Mode 4 asks for every code below this; a code that GetDeviceProperty does not map returns false
// and yields no line.
constexpr uint32_t PROPERTY_CODE_COUNT = 20;

TDeviceProperty Text(const std::string& text)
{
    // One NUL is appended so that CText can cut at it; "Net" becomes 4 bytes.
    return TDeviceProperty{REG_SZ, text + '\0'};
}

TDeviceProperty MultiText(const std::vector<std::string>& texts)
{
    TDeviceProperty value{REG_MULTI_SZ, {}};
    for (const std::string& t : texts) {
        value.Data += t;
        value.Data += '\0';
    }
    // The extra NUL closes the run, so {"a","bc"} becomes "a\0bc\0\0". The empty text at the end
    // is what stops DevicePropertyText's walk.
    value.Data += '\0';
    return value;
}

// The text up to the first NUL at offset (or the end of the data).
std::string CText(const std::string& data, size_t offset = 0)
{
    if (offset >= data.size())
        return std::string();
    const size_t end = data.find('\0', offset);
    // When no NUL follows offset, the rest of the data is taken whole.
    return data.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

void ShortRecords(std::vector<std::string>& list, const std::vector<std::string>& records)
{
    list.clear();
    for (const std::string& record : records)
        list.push_back("IF" + GetToken(';', record, 1, false) + "  " + GetToken(';', record, 7, false));
}

}  // namespace

std::string InterfaceTypeName(uint32_t type)
{
    for (const TTypeName& entry : TYPE_NAMES) {
        if (entry.Type == type)
            return entry.Name;
    }
    return FormatEx("Typ0x%x", type);
}

std::string DescriptionText(const uint8_t* bytes, uint32_t length)
{
    const auto* text = reinterpret_cast<const char*>(bytes);
    // If the only NUL within length is the last byte, the text is taken directly: "eth0\0" with
    // length 5 gives "eth0". Otherwise the NULs are dropped: "ab\0cd\0" with length 6 gives
    // "abcd". A length of 0 gives an empty text.
    if (length > 0 && ::strnlen(text, length) == length - 1)
        return std::string(text, length - 1);
    std::string result;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] != 0)
            result += text[i];
    }
    return result;
}

std::string DevicePropertyText(const TDeviceProperty& value)
{
    switch (value.Type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return CText(value.Data);
    case REG_DWORD: {
        uint32_t number = 0;
        // At most 4 bytes are copied; with shorter data the remaining bytes of number stay zero.
        std::memcpy(&number, value.Data.data(), std::min(value.Data.size(), sizeof number));
        return std::to_string(number);
    }
    case REG_MULTI_SZ: {
        std::string text;
        for (size_t pos = 0; pos < value.Data.size();) {
            const std::string item = CText(value.Data, pos);
            // An empty item is taken as the closing empty text, so the walk stops there even if
            // bytes follow. pos skips each item and its NUL.
            if (item.empty())
                break;
            if (!text.empty())
                text += "\r\n";
            text += item;
            pos += item.size() + 1;
        }
        return text;
    }
    default: return "???";
    }
}

bool GetDeviceProperty(const TNetAdapterDevice& device, uint32_t code, TDeviceProperty& value)
{
    switch (code) {
    // The modalias comes first, then vendor:device; the code fails only when neither is known.
    case 0x01: {
        std::vector<std::string> ids;
        if (!device.Modalias.empty())
            ids.push_back(device.Modalias);
        if (!device.Vendor.empty() && !device.Device.empty())
            ids.push_back(device.Vendor + ":" + device.Device);
        if (ids.empty())
            return false;
        value = MultiText(ids);
        return true;
    }
    case 0x04:
        if (device.Driver.empty())
            return false;
        value = Text(device.Driver);
        return true;
    case 0x07: value = Text("Net"); return true;
    case 0x08: value = Text(NET_CLASS_GUID); return true;
    case 0x0B:
        if (device.Vendor.empty())
            return false;
        value = Text(device.Vendor);
        return true;
    // This code succeeds even when the interface name is empty.
    case 0x0C: value = Text(device.Interface); return true;
    case 0x0D:
        for (const auto& [key, text] : device.Uevent) {
            // The key must be longer than "_SLOT_NAME" itself and end with it; the first such key
            // in Uevent's iteration order wins.
            if (key.size() > 10 && key.compare(key.size() - 10, 10, "_SLOT_NAME") == 0) {
                value = Text(text);
                return true;
            }
        }
        return false;
    default: return false;
    }
}

bool ReadDeviceProperty(const TNetAdapterDevice& device, uint32_t code, std::string& text)
{
    TDeviceProperty value;
    if (!GetDeviceProperty(device, code, value))
        return false;
    text = DevicePropertyText(value);
    return true;
}

int32_t ListNetInterfaces(std::vector<std::string>& list, int mode, const std::string& root)
{
    switch (mode) {
    case 1:
    case 2: {
        std::vector<std::string> records;
        std::vector<TIfRow> rows;
        // A failed read leaves records empty, so modes 1 and 2 still return S_OK, with an empty
        // list.
        if (ReadInterfaceTable(rows, root) == 0) {
            for (const TIfRow& row : rows)
                records.push_back(InterfaceRecord(row));
        }
        if (mode == 1)
            ShortRecords(list, records);
        else
            list = std::move(records);
        return S_OK;
    }
    case 3: {
        // Interface indices here are not dense (a removed interface leaves a gap), so every
        // row of the table is listed rather than the indices 1 to the count.
        std::vector<TIfRow> rows;
        // The result is not checked; NumIf counts whatever rows the read left, for example
        // "NumIf=0".
        ReadInterfaceTable(rows, root);
        list.push_back(FormatEx("NumIf=%d", static_cast<int>(rows.size())));
        for (const TIfRow& row : rows) {
            list.push_back(FormatEx("IF0x%.2x, %s, %s, %s, %s", row.Index, row.Name, InterfaceTypeName(row.Type),
                                    MacToText(static_cast<int32_t>(row.PhysAddrLen), row.PhysAddr.data()),
                                    DescriptionText(row.Descr.data(), row.DescrLen)));
        }
        return S_OK;
    }
    case 4: {
        std::vector<TIfRow> rows;
        // Here the table read serves only as a check; mode 4 does not use its rows.
        if (ReadInterfaceTable(rows, root) != 0)
            return E_FAIL;
        for (const TNetAdapterDevice& device : ReadNetAdapterDevices(root)) {
            for (uint32_t code = 0; code < PROPERTY_CODE_COUNT; ++code) {
                std::string text;
                if (ReadDeviceProperty(device, code, text))
                    list.push_back(FormatEx("    %.2x  %s", code, text));
            }
            // An empty line ends each adapter's block, even when the adapter gave no property.
            list.emplace_back();
        }
        return S_OK;
    }
    default: return E_INVALIDARG;
    }
}

}  // namespace zel
