// The settings store's entries and values; the stream formats are in StdRegIniStream.cpp.
#include "foundation/StdRegIniMnpl.h"

#include "foundation/BIXString.h"
#include "platform/AtomicFile.h"
#include "platform/Fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>

namespace zel {

namespace {

// Columns of an entry's record.
constexpr int32_t colType = 1;
// Columns are 1-based positions handed to GetToken and SetField, in the field order of each record
// line.
constexpr int32_t colName = 2;
constexpr int32_t colValue = 3;
constexpr int32_t colExtra = 4;
constexpr int32_t colNumber = 5;
constexpr int32_t colSection = 6;

// Only text that is wholly a base-10 number within int32 range counts; "12x", "", " 5" and
// overflow all give 0.
int32_t NumberOrZero(std::string_view text)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    return ec == std::errc() && ptr == end ? value : 0;
}

}  // namespace

std::string EscapeCRLF(std::string_view text)
{
    std::string result(text);
    // The pair has to be replaced first, so it becomes one {CRLF} token rather than {CR}{LF}.
    ReplaceAll("\r\n", "{CRLF}", result);
    ReplaceAll("\r", "{CR}", result);
    ReplaceAll("\n", "{LF}", result);
    return result;
}

std::string UnescapeCRLF(std::string_view text)
{
    std::string result(text);
    ReplaceAll("{CRLF}", "\r\n", result);
    ReplaceAll("{CR}", "\r", result);
    ReplaceAll("{LF}", "\n", result);
    return result;
}

TReginiObj::TReginiObj()
{
    // The table is opened once at construction, and the other methods use FTable without opening
    // it; errors are not shown.
    FTable.ShowErrors = false;
    FTable.Open();
    // Field is the single object that ReadValue fills and returns.
    Field.Separator = ';';
}

TReginiObj::~TReginiObj()
{
    if (FTable.Active)
        FTable.Close();
}

bool TReginiObj::ReadEntry(int32_t n, TRegEntry& entry)
{
    std::string line;
    // Any result other than CSV_OK counts as no entry.
    if (FTable.ReadRecord(n, line) != CSV_OK)
        return false;
    const char sep = FTable.Separator;
    // Splits the line on the table's current separator and unquotes each field with it. A
    // non-numeric type or number reads as 0, and a type above 255 keeps only its low byte.
    auto field = [&](int32_t column) { return UnquoteStr(GetToken(sep, line, column, true), sep); };
    entry.Type = static_cast<uint8_t>(NumberOrZero(field(colType)));
    entry.Name = field(colName);
    entry.Value = field(colValue);
    entry.Extra = field(colExtra);
    entry.Number = NumberOrZero(field(colNumber));
    entry.Section = field(colSection);
    return true;
}

bool TReginiObj::FirstEntry(TRegEntry& entry)
{
    // Records are numbered from 1; an empty table has no first entry.
    return FTable.RecordCount() > 0 && ReadEntry(1, entry);
}

bool TReginiObj::NextEntry(TRegEntry& entry)
{
    // Continues from FTable.RecNo rather than from a counter of its own, and stops once RecNo
    // reaches RecordCount.
    return FTable.RecNo < FTable.RecordCount() && ReadEntry(FTable.RecNo + 1, entry);
}

bool TReginiObj::FindEntry(std::string_view section, std::string_view name, std::string& value, std::string& extra,
                           int32_t& number)
{
    TRegEntry entry;
    for (bool more = FirstEntry(entry); more; more = NextEntry(entry)) {
        // Section and name must both match exactly, case included. The first match wins, so later
        // duplicates are never seen.
        if (entry.Section == section && entry.Name == name) {
            value = entry.Value;
            extra = entry.Extra;
            number = entry.Number;
            return true;
        }
    }
    return false;
}

void TReginiObj::WriteEntryColumns(int32_t n, uint8_t type, std::string_view section, std::string_view name,
                                   std::string_view value, std::string_view extra, int32_t number, uint8_t flags)
{
    // Type, name and section are always written. Value and extra are written only when their flag
    // is set, so an update without those flags keeps the stored ones.
    FTable.SetField(n, colType, TValue(int{type}));
    FTable.SetField(n, colName, TValue(name));
    if (flags & efValue)
        FTable.SetField(n, colValue, TValue(value));
    if (flags & efExtra)
        FTable.SetField(n, colExtra, TValue(extra));
    // Without efNumber the number column becomes -1 instead of keeping its old value.
    FTable.SetField(n, colNumber, TValue((flags & efNumber) ? number : -1));
    FTable.SetField(n, colSection, TValue(section));
}

void TReginiObj::UpdateEntry(uint8_t type, std::string_view section, std::string_view name, std::string_view value,
                             std::string_view extra, int32_t number, uint8_t flags)
{
    std::string oldValue, oldExtra;
    int32_t oldNumber = 0;
    // Writes to FTable.RecNo as the found record. An absent entry is not created.
    if (FindEntry(section, name, oldValue, oldExtra, oldNumber))
        WriteEntryColumns(FTable.RecNo, type, section, name, value, extra, number, flags);
}

void TReginiObj::SetEntry(uint8_t type, std::string_view section, std::string_view name, std::string_view value,
                          std::string_view extra, int32_t number, uint8_t flags)
{
    std::string oldValue, oldExtra;
    int32_t oldNumber = 0;
    if (FindEntry(section, name, oldValue, oldExtra, oldNumber)) {
        WriteEntryColumns(FTable.RecNo, type, section, name, value, extra, number, flags);
        return;
    }
    // Appends an empty record, then fills the last one, whose number is RecordCount.
    FTable.AppendRecord("");
    WriteEntryColumns(FTable.RecordCount(), type, section, name, value, extra, number, flags);
}

void TReginiObj::DeleteEntry(std::string_view section, std::string_view name)
{
    std::string value, extra;
    int32_t number = 0;
    // Only the first matching record is deleted.
    if (FindEntry(section, name, value, extra, number))
        FTable.DeleteRecord(FTable.RecNo);
}

void TReginiObj::DeleteValue(std::string_view section, std::string_view name)
{
    DeleteEntry(section, name);
}

void TReginiObj::SetBinaryMode(bool binary)
{
    // The mode can change only while the table is empty; otherwise the call does nothing.
    if (FTable.RecordCount() == 0)
        BinaryMode = binary;
}

void TReginiObj::WriteValue(std::string_view section, std::string_view name, const TValue& value, bool forceQuote)
{
    TValue stored = value;
    // Text values get their line breaks escaped and are then quoted with '"': always when
    // forceQuote is set, otherwise as QuoteStr decides. Other kinds are stored as given.
    if (value.IsText())
        stored = QuoteStr(EscapeCRLF(value.TextForm()), '"', forceQuote);

    std::string oldValue, extra;
    int32_t number = 0;
    if (FindEntry(section, name, oldValue, extra, number)) {
        // For an existing entry only the value column changes; type, extra and number stay as they
        // were.
        FTable.SetField(FTable.RecNo, colValue, stored);
        return;
    }
    FTable.AppendRecord("");
    const int32_t n = FTable.RecordCount();
    // A new entry gets type 1 and leaves its extra and number columns unset.
    FTable.SetField(n, colType, TValue(1));
    FTable.SetField(n, colName, TValue(name));
    FTable.SetField(n, colValue, stored);
    FTable.SetField(n, colSection, TValue(section));
}

TCsvField& TReginiObj::ReadValue(std::string_view section, std::string_view name, int32_t& status, const TValue& def)
{
    // Field is shared, so the reference returned here is overwritten by the next ReadValue.
    Field.SetVariant(std::string());
    // status 1 means not found and def was used; 0 means found.
    status = 1;
    std::string value, extra;
    int32_t number = 0;
    if (FindEntry(section, name, value, extra, number)) {
        status = 0;
        // A stored "\"a{LF}b\"" becomes "\"a\nb\"" here and then a, a line break and b once
        // unquoted.
        value = UnescapeCRLF(value);
        // Values are stored quoted when they need it (by WriteValue and by the loader
        // alike); the quotes are the store's, not the value's.
        if (!value.empty() && value[0] == '"')
            value = UnquoteStr(value, '"');
        Field.SetValue(TValue(value));
    } else if (def.IsText()) {
        // A text default goes through the same unescaping and unquoting as a stored value; other
        // defaults are returned as they are.
        Field.SetValue(TValue(UnquoteStr(UnescapeCRLF(def.TextForm()), '"')));
    } else {
        Field.SetVariant(def);
    }
    return Field;
}

HRESULT TReginiObj::LoadFromStream(std::istream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    std::ostringstream buffer;
    // The whole stream is read into memory before any parsing.
    buffer << stream->rdbuf();
    return LoadFromBytes(buffer.str());
}

HRESULT TReginiObj::SaveToStream(std::ostream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    const std::string bytes = SaveToBytes();
    stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream->flush();
    // Success requires the stream to still be good after both the write and the flush.
    return stream->good() ? S_OK : E_FAIL;
}

HRESULT TReginiObj::LoadFromFile(const std::string& fileName)
{
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? E_INVALIDARG : E_ACCESSDENIED;
    if (S_ISDIR(info.st_mode))
        return E_INVALIDARG;
    // Only plain files: a device or a pipe could deliver bytes without end, and opening a
    // pipe would wait for a writer.
    TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // The fstat on the open descriptor also catches a path that became something other than a
    // plain file after the first stat.
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return E_ACCESSDENIED;
    std::string data;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        // An interrupted read is retried; any other read error returns access denied and discards
        // what was read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return E_ACCESSDENIED;
        if (n == 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return LoadFromBytes(data);
}

HRESULT TReginiObj::SaveToFile(const std::string& fileName)
{
    switch (ReplaceFileContent(fileName, SaveToBytes())) {
    case TReplaceResult::Ok: return S_OK;
    case TReplaceResult::WriteFailed: return E_FAIL;
    case TReplaceResult::CannotCreate:
    case TReplaceResult::CannotReplace: break;
    }
    // CannotCreate and CannotReplace both end here as access denied, while a failed write gives
    // E_FAIL.
    return E_ACCESSDENIED;
}

}  // namespace zel
