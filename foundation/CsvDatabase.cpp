// The CSV table: record addressing (with the optional filter), field access and sorting.
#include "foundation/CsvDatabase.h"

#include "foundation/BIXString.h"
#include "foundation/BoxOrStderr.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <utility>

namespace zel {

// Code 1 has no case of its own, so it gets the unknown message, like any code below 0 or above
// 12.
std::string CsvErrorText(int32_t code)
{
    switch (code) {
    case 0: return {};
    case 2: return "CSV:No data to save!";
    case 3: return "CSV:Aktual file not saved!";
    case 4: return "CSV:File not found!";
    case 5: return "CSV:File not open!";
    case 6: return "CSV:File Already Exists!";
    case 7: return "CSV:File locked!";
    case 8: return "CSV:Path does not exist!";
    case 9: return "CSV:Record not found!";
    case 10: return "CSV:Column not found!";
    case 11: return "CSV:Stream write error!";
    case 12: return "CSV:Stream read error!";
    default: return "CSV:Unknown Error!";
    }
}

void TCsvDB::ShowCsvError(int32_t code)
{
    if (code == 0)
        return;
    ShowMessageBox(nullptr, TBoxKind::Plain, QString(), QString::fromStdString(CsvErrorText(code)));
}

// The field holder quotes with ';', the same as the table's default Separator; setting Separator
// later does not change Field.Separator.
TCsvDB::TCsvDB(int32_t* code)
{
    Field.Separator = ';';
    if (code)
        *code = 0;
}

// Each public operation returns its code through here, so with ShowErrors set every nonzero result
// is shown as well as returned.
int32_t TCsvDB::Report(int32_t code) const
{
    if (ShowErrors && code != 0)
        ShowCsvError(code);
    return code;
}

// Opening empties Lines, so any records held before are dropped.
int32_t TCsvDB::Open()
{
    Lines.clear();
    Active = true;
    return Report(0);
}

int32_t TCsvDB::Close()
{
    Lines.clear();
    Active = false;
    return Report(0);
}

// For Filter "2=Smith", column becomes 2 and wanted becomes "Smith". An empty Filter, or a first
// part that is not entirely a decimal number (such as "x=Smith" or "=Smith"), gives false.
bool TCsvDB::SplitFilter(int32_t& column, std::string& wanted) const
{
    if (Filter.empty())
        return false;
    const std::string columnText = GetToken('=', Filter, 1, true);
    const char* end = columnText.data() + columnText.size();
    const auto [ptr, ec] = std::from_chars(columnText.data(), end, column, 10);
    if (ec != std::errc() || ptr != end || columnText.empty())
        return false;  // a column that is not a number matches nothing
    wanted = GetToken('=', Filter, 2, true);
    return true;
}

bool TCsvDB::FilterMatches(const std::string& line, int32_t column, const std::string& wanted) const
{
    return GetToken(Separator, line, column, true) == wanted;
}

int64_t TCsvDB::LineIndex(int32_t n) const
{
    if (n < 1)
        return -1;
    if (!FilterActive)
        return n <= static_cast<int64_t>(Lines.size()) ? n - 1 : -1;
    int32_t column = 0;
    std::string wanted;
    // While FilterActive is set, an unreadable Filter makes no record addressable.
    if (!SplitFilter(column, wanted))
        return -1;
    int32_t matches = 0;
    for (size_t i = 0; i < Lines.size(); ++i) {
        if (FilterMatches(Lines[i], column, wanted) && ++matches == n)
            return static_cast<int64_t>(i);
    }
    return -1;
}

// A closed table gives CSV_NOT_OPEN before any lookup, and index is left as the caller set it.
int32_t TCsvDB::Address(int32_t n, int64_t& index) const
{
    if (!Active)
        return CSV_NOT_OPEN;
    index = LineIndex(n);
    return index < 0 ? CSV_RECORD_NOT_FOUND : CSV_OK;
}

// Active is not checked here; after Close, Lines is empty, so the count is 0.
int32_t TCsvDB::RecordCount() const
{
    if (!FilterActive)
        return static_cast<int32_t>(Lines.size());
    int32_t column = 0;
    std::string wanted;
    if (!SplitFilter(column, wanted))
        return 0;
    int32_t count = 0;
    for (const std::string& line : Lines)
        count += FilterMatches(line, column, wanted) ? 1 : 0;
    return count;
}

// text is cleared first, so on any failure the caller gets an empty text.
int32_t TCsvDB::ReadRecord(int32_t n, std::string& text)
{
    text.clear();
    int64_t index = -1;
    if (const int32_t code = Address(n, index))
        return Report(code);
    text = Lines[static_cast<size_t>(index)];
    // Under the filter the record number is the line's own index, counted from 0.
    RecNo = FilterActive ? static_cast<int32_t>(index) : n;
    return Report(CSV_OK);
}

int32_t TCsvDB::WriteRecord(int32_t n, std::string_view text)
{
    int64_t index = -1;
    if (const int32_t code = Address(n, index))
        return Report(code);
    Lines[static_cast<size_t>(index)] = std::string(text);
    // Unlike ReadRecord, RecNo here is the 1-based record number, even under the filter.
    RecNo = n;
    return Report(CSV_OK);
}

// The filter is switched off so that RecordCount counts every line, including the empty one just
// added. Example: with 3 lines, the count becomes 4 and record 4 is the new line at index 3. The
// filter settings are then restored.
int32_t TCsvDB::AppendRecord(std::string_view text)
{
    if (!Active)
        return Report(CSV_NOT_OPEN);
    const std::string savedFilter = Filter;
    const bool savedActive = FilterActive;
    FilterActive = false;
    Lines.emplace_back();
    const int32_t code = WriteRecord(RecordCount(), text);
    Filter = savedFilter;
    FilterActive = savedActive;
    return Report(code);
}

int32_t TCsvDB::DeleteRecord(int32_t n)
{
    int64_t index = -1;
    if (const int32_t code = Address(n, index))
        return Report(code);
    // The index comes from filtered addressing, so under the filter the n-th matching record is
    // the one erased.
    Lines.erase(Lines.begin() + index);
    return Report(CSV_OK);
}

TCsvField& TCsvDB::GetField(int32_t n, int32_t column, int32_t& code)
{
    return GetFieldDef(n, column, code, TValue());
}

// Field is reset to an empty text first, so a failed read returns that empty text unless a default
// is used.
TCsvField& TCsvDB::GetFieldDef(int32_t n, int32_t column, int32_t& code, const TValue& def)
{
    Field.SetVariant(std::string());
    std::string line;
    code = ReadRecord(n, line);
    if (code == CSV_OK) {
        // The line gets a closing separator when it lacks one, so its last field is split like the
        // others.
        if (!line.empty() && line.back() != Separator)
            line += Separator;
        if (TokenCount(Separator, line, true) < column)
            code = CSV_COLUMN_NOT_FOUND;
        else
            Field.SetVariant(GetToken(Separator, line, column, true));
    }
    // The default replaces the value only on failure and only when it is not null.
    if (code != CSV_OK && !def.IsNull())
        Field.SetVariant(def);
    Report(code);
    return Field;
}

// SetField goes through ReadRecord and WriteRecord, so RecNo ends as n and both steps report their
// own errors.
int32_t TCsvDB::SetField(int32_t n, int32_t column, const TValue& value)
{
    std::string line;
    int32_t code = ReadRecord(n, line);
    if (code != CSV_OK)
        return Report(code);
    Field.SetValue(value);
    const TValue& stored = Field.GetVariant();
    std::string text;
    // An 8-bit text has already been quoted by Field.SetValue. A wide text is quoted here. Any
    // other kind is written as its bare text form.
    if (stored.Kind() == TValue::vkString)
        text = stored.Str();
    else if (stored.Kind() == TValue::vkWideString)
        text = QuoteCsvValue(stored.TextForm(), Separator);  // a wide text must not split the record
    else
        text = stored.TextForm();
    SetToken(Separator, line, text, column, true);
    code = WriteRecord(n, line);
    return Report(code);
}

namespace {

// The folded strings are only compared; Record keeps the original bytes that are written back.
struct TSortItem {
    QString FoldedKey;
    QString FoldedRecord;
    std::string Record;
};

// TokenCount without quote handling, in one pass: long records with many separators stay
// linear.
int32_t PlainFieldCount(const std::string& line, char sep)
{
    // Example: "a;b;c" has 2 separators plus 1 for the unterminated last field, giving 3; "a;b;"
    // gives 2.
    if (line.empty() || sep == '\0')
        return 0;
    const auto separators = std::count(line.begin(), line.end(), sep);
    return static_cast<int32_t>(std::min<int64_t>(separators + (line.back() != sep ? 1 : 0), INT32_MAX));
}

QString Folded(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded();
}

}  // namespace

// Record 1 is probed first. If it has no such column, the sort returns 0 with nothing moved. Read
// failures return their code. Progress runs from 1 to 2*count: the first half while reading and
// the second while writing.
int32_t TCsvDB::SortByColumn(int32_t column, uint8_t fieldType)
{
    int32_t code = 0;
    GetField(1, column, code);
    if (code != CSV_OK)
        return 0;

    const int32_t count = RecordCount();
    std::vector<TSortItem> items;
    items.reserve(static_cast<size_t>(count));
    // ReadRecord and WriteRecord use filtered addressing, so under the filter only the matching
    // records are reordered, among their own lines, and all other lines keep their places.
    for (int32_t i = 1; i <= count; ++i) {
        std::string record;
        code = ReadRecord(i, record);
        if (code != CSV_OK)
            return Report(code);
        if (PlainFieldCount(record, Separator) >= column) {
            GetField(i, column, code);
            if (code != CSV_OK)
                return Report(code);
        } else {
            // A record too short for the column gets an empty key, so it sorts first.
            Field.SetVariant(std::string());
        }
        const std::string key = SortKey(fieldType);
        items.push_back({Folded(key), Folded(record), std::move(record)});
        if (OnProgress)
            OnProgress(i, 2 * count);
    }

    // Keys compare first and whole: a key that is the start of another sorts before it,
    // so records with an empty key always lead, whatever the other keys begin with.
    std::stable_sort(items.begin(), items.end(), [](const TSortItem& a, const TSortItem& b) {
        const int byKey = QString::compare(a.FoldedKey, b.FoldedKey, Qt::CaseSensitive);
        if (byKey != 0)
            return byKey < 0;
        return QString::compare(a.FoldedRecord, b.FoldedRecord, Qt::CaseSensitive) < 0;
    });

    for (int32_t i = 1; i <= count; ++i) {
        // WriteRecord's result is not checked here, and the sort returns 0.
        WriteRecord(i, items[static_cast<size_t>(i - 1)].Record);
        if (OnProgress)
            OnProgress(count + i, 2 * count);
    }
    return 0;
}

// Keys compare as text, so numbers are zero-padded on the left. Example: 42 becomes "0000000042".
// For 3.5, "%.10f" gives "3.5000000000" (12 characters), which gets 18 leading zeros to reach 30.
// A type without a case gives an empty key, so records then order by their folded text alone.
std::string TCsvDB::SortKey(uint8_t fieldType) const
{
    switch (fieldType) {
    case 0:
    case 1:
    case 7:
    case 9:
    case 10:
    case 11:
    case 16:
    case 24:
    case 32: return Field.AsString();
    case 2:
    case 3:
    case 4:
    case 5:
    case 12:
    case 25: return PadLeftStr(std::to_string(Field.AsInteger()), 10, "0");
    case 6: {
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.10f", Field.AsFloat());
        return PadLeftStr(buffer, 30, "0");
    }
    default: return {};
    }
}

}  // namespace zel
