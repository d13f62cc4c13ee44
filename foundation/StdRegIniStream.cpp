// The settings store's two stream formats: "[RIMA" (text lines) and "[RIMB" (binary).
#include "foundation/StdRegIniMnpl.h"

#include "foundation/BIXString.h"

#include <charconv>
#include <unordered_map>
#include <vector>

namespace zel {

namespace {

constexpr std::string_view kTextHeader = "[RIMA";
constexpr std::string_view kBinaryHeader = "[RIMB";

void WriteInt(std::string& out, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((u >> shift) & 0xFF);
}

void WriteStr(std::string& out, std::string_view text, bool raw)
{
    if (!raw)
        WriteInt(out, static_cast<int32_t>(text.size()));
    out.append(text);
}

// Reads the stream fields from the bytes of a whole stream.
class TFieldReader {
public:
    explicit TFieldReader(std::string_view data, size_t position) : FData(data), FPos(position) {}

    bool AtEnd() const { return FPos >= FData.size(); }

    bool ReadInt(int32_t& value)
    {
        if (FData.size() - FPos < 4)
            return false;
        uint32_t u = 0;
        for (int i = 3; i >= 0; --i)
            u = (u << 8) | static_cast<uint8_t>(FData[FPos + static_cast<size_t>(i)]);
        value = static_cast<int32_t>(u);
        FPos += 4;
        return true;
    }

    // A 32-bit length and that many bytes; the text ends at the first zero byte. False when
    // the length is negative or runs past the end of the stream.
    bool ReadStr(std::string& text)
    {
        int32_t length = 0;
        if (!ReadInt(length) || length < 0 || static_cast<size_t>(length) > FData.size() - FPos)
            return false;
        const std::string_view bytes = FData.substr(FPos, static_cast<size_t>(length));
        FPos += static_cast<size_t>(length);
        text.assign(bytes.substr(0, bytes.find('\0')));
        return true;
    }

    // The bytes up to and including the next LF (or the end); CR and LF are dropped.
    std::string ReadLine()
    {
        const size_t lf = FData.find('\n', FPos);
        const size_t end = lf == std::string_view::npos ? FData.size() : lf + 1;
        std::string line;
        line.reserve(end - FPos);
        for (size_t i = FPos; i < end; ++i) {
            if (FData[i] != '\r' && FData[i] != '\n')
                line += FData[i];
        }
        FPos = end;
        return line;
    }

private:
    std::string_view FData;
    size_t FPos;
};

int32_t NumberOr(std::string_view text, int32_t fallback)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    return ec == std::errc() && ptr == end && !text.empty() ? value : fallback;
}

// The entries of a stream being loaded, in the table's record form. A section and name that
// occur again overwrite the earlier record in its place, as SetEntry would; the index keeps
// that linear in the number of lines.
class TLoadedEntries {
public:
    void Set(uint8_t type, const std::string& section, const std::string& name, const std::string& value,
             const std::string& extra, int32_t number)
    {
        const char sep = ';';
        std::string record = std::to_string(type) + sep + QuoteCsvValue(name, sep) + sep + QuoteCsvValue(value, sep)
                             + sep + QuoteCsvValue(extra, sep) + sep + std::to_string(number) + sep
                             + QuoteCsvValue(section, sep) + sep;
        std::string key = section;
        key += '\0';
        key += name;
        const auto [it, added] = FIndex.try_emplace(std::move(key), FRecords.size());
        if (added)
            FRecords.push_back(std::move(record));
        else
            FRecords[it->second] = std::move(record);
    }

    std::vector<std::string> Take() { return std::move(FRecords); }

private:
    std::vector<std::string> FRecords;
    std::unordered_map<std::string, size_t> FIndex;
};

// One text line that is not a section line: name, then type;value;extra;number.
void ParseTextEntry(const std::string& line, const std::string& section, TLoadedEntries& entries)
{
    const size_t eq = line.find('=');
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string after = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    const std::string rest = GetToken('=', after, 1, true);
    const int32_t type = NumberOr(GetToken(';', rest, 1, true), 0);
    std::string value = UnquoteStr(GetToken(';', rest, 2, true), '"');
    // A stored value that begins with a double quote is one that WriteValue quoted; saving
    // writes it as it stands and reading takes one level of quotes off. A loaded value of
    // that kind is therefore kept quoted, so neither takes off a level of its own.
    if (!value.empty() && value[0] == '"')
        value = QuoteStr(value, '"', true);
    const std::string extra = GetToken(';', rest, 3, true);
    const int32_t number = NumberOr(GetToken(';', rest, 4, true), -1);
    entries.Set(static_cast<uint8_t>(type), section, name, value, extra, number);
}

}  // namespace

HRESULT TReginiObj::LoadFromBytes(std::string_view data)
{
    if (data.size() < 5)
        return S_FALSE;
    const std::string_view header = data.substr(0, 5);
    if (header != kTextHeader && header != kBinaryHeader)
        return S_FALSE;
    const bool binary = header == kBinaryHeader;

    TFieldReader reader(data, 5);
    std::string version;
    if (binary) {
        if (!reader.ReadStr(version))
            return E_FAIL;
    } else {
        version = reader.ReadLine();
    }
    if (!version.empty())
        version.pop_back();  // the "]"

    // Everything is read before the store changes, so a broken stream leaves it as it was.
    TLoadedEntries entries;
    std::string section;
    while (!reader.AtEnd()) {
        if (binary) {
            int32_t type = 0, number = 0;
            std::string name, value, extra;
            if (!reader.ReadInt(type) || !reader.ReadStr(name) || !reader.ReadStr(value) || !reader.ReadStr(extra)
                || !reader.ReadInt(number) || !reader.ReadStr(section))
                return E_FAIL;
            entries.Set(static_cast<uint8_t>(type), section, name, value, extra, number);
            continue;
        }
        const std::string line = reader.ReadLine();
        if (line.empty())
            continue;
        if (line[0] == '[')
            section = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
        else
            ParseTextEntry(line, section, entries);
    }

    BinaryMode = binary;
    Version = std::move(version);
    FTable.Close();
    FTable.Open();
    FTable.Lines = entries.Take();
    return S_OK;
}

std::string TReginiObj::SaveToBytes()
{
    std::string out;
    if (BinaryMode) {
        WriteStr(out, kBinaryHeader, true);
        WriteStr(out, Version + "]", false);
    } else {
        WriteStr(out, kTextHeader, true);
        WriteStr(out, Version + "]\r\n", true);
    }
    FTable.SortByColumn(6, 1);

    std::string section;
    TRegEntry entry;
    for (bool more = FirstEntry(entry); more; more = NextEntry(entry)) {
        if (BinaryMode) {
            WriteInt(out, entry.Type);
            WriteStr(out, entry.Name, false);
            WriteStr(out, entry.Value, false);
            WriteStr(out, entry.Extra, false);
            WriteInt(out, entry.Number);
            WriteStr(out, entry.Section, false);
            continue;
        }
        if (entry.Section != section) {
            out += "[" + entry.Section + "]\r\n";
            section = entry.Section;
        }
        std::string value = entry.Value;
        if (!value.empty() && value[0] != '"')
            value = QuoteStr(value, '"', true);
        out += entry.Name + "=" + std::to_string(entry.Type) + ";" + value + ";" + entry.Extra + ";"
               + std::to_string(entry.Number) + "\r\n";
    }
    return out;
}

}  // namespace zel
