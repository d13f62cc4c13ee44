// The in-memory CSV table: records are lines of text whose fields are split at ";" with
// double-quote protection; TCsvField is the value holder through which fields are read.
#pragma once

#include "foundation/Value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Result codes of the table's operations (each has a message, see ShowCsvError).
constexpr int32_t CSV_OK = 0;
constexpr int32_t CSV_UNKNOWN_ERROR = 1;
constexpr int32_t CSV_NOT_OPEN = 5;
constexpr int32_t CSV_RECORD_NOT_FOUND = 9;
constexpr int32_t CSV_COLUMN_NOT_FOUND = 10;

// The message of a result code; empty for 0, the "unknown" message for codes without one.
std::string CsvErrorText(int32_t code);

// An empty text becomes "" and a text with a control character, a blank, a double quote or
// the separator is enclosed in double quotes (inner ones doubled); others stay as they are.
std::string QuoteCsvValue(std::string_view text, char sep);
// Removes one level of quoting from a field text that starts with a double quote or sep.
std::string UnquoteCsvValue(std::string_view text, char sep);

class TCsvField {
public:
    char Separator = ';';
    // The held value; a text is the field text as the record holds it, quotes included.
    TValue Value;

    const TValue& GetVariant() const { return Value; }
    void SetVariant(const TValue& value) { Value = value; }
    // An 8-bit text comes back unquoted / goes in quoted; other kinds pass unchanged.
    TValue GetValue() const;
    void SetValue(const TValue& value);

    // Conversions of GetValue. A failed conversion gives "", 0, a quiet NaN, or false.
    std::string AsString() const;
    int32_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
};

class TCsvDB {
public:
    // Creates an inactive, empty table; code (when given) receives 0.
    explicit TCsvDB(int32_t* code = nullptr);

    char Separator = ';';
    bool ShowErrors = true;
    std::string Filter;  // "column=text": under FilterActive only matching records count
    bool FilterActive = false;
    bool Active = false;
    int32_t RecNo = 0;  // the record last read or written
    std::vector<std::string> Lines;
    TCsvField Field;  // filled and returned by GetField / GetFieldDef
    std::function<void(int32_t position, int32_t total)> OnProgress;

    int32_t Open();
    int32_t Close();
    int32_t RecordCount() const;
    int32_t ReadRecord(int32_t n, std::string& text);
    int32_t WriteRecord(int32_t n, std::string_view text);
    int32_t AppendRecord(std::string_view text);
    int32_t DeleteRecord(int32_t n);
    // The returned field is the table's own and is overwritten by the next call.
    TCsvField& GetField(int32_t n, int32_t column, int32_t& code);
    TCsvField& GetFieldDef(int32_t n, int32_t column, int32_t& code, const TValue& def);
    int32_t SetField(int32_t n, int32_t column, const TValue& value);
    // fieldType: the database field-type code that chooses how the column's values compare.
    int32_t SortByColumn(int32_t column, uint8_t fieldType);

    // Shows the code's message in a message box, or on standard error where no box can be
    // shown (no GUI, or a thread other than the GUI's).
    static void ShowCsvError(int32_t code);

private:
    // Index into Lines of record n (1-based) under the current filter, or -1.
    int64_t LineIndex(int32_t n) const;
    // 0 with the line of record n, or the code of why there is none (5 or 9).
    int32_t Address(int32_t n, int64_t& index) const;
    bool FilterMatches(const std::string& line, int32_t column, const std::string& wanted) const;
    bool SplitFilter(int32_t& column, std::string& wanted) const;
    std::string SortKey(uint8_t fieldType) const;
    int32_t Report(int32_t code) const;
};

}  // namespace zel
