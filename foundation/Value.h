// The tagged value that the CSV table and the settings store take and hand back: null,
// 8-bit text, wide text, integer, Boolean or floating-point number, with its text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zel {

class TValue {
public:
    enum TKind { vkNull, vkString, vkWideString, vkInteger, vkBoolean, vkFloat };

    TValue() = default;
    TValue(const char* v) : FData(std::string(v ? v : "")) {}
    TValue(std::string v) : FData(std::move(v)) {}
    TValue(std::string_view v) : FData(std::string(v)) {}
    TValue(std::u16string v) : FData(std::move(v)) {}
    TValue(int v) : FData(int64_t{v}) {}
    TValue(unsigned v) : FData(int64_t{v}) {}
    TValue(long v) : FData(int64_t{v}) {}
    TValue(long long v) : FData(int64_t{v}) {}
    TValue(bool v) : FData(v) {}
    TValue(double v) : FData(v) {}

    TKind Kind() const { return static_cast<TKind>(FData.index()); }
    bool IsNull() const { return Kind() == vkNull; }
    // 8-bit or wide text.
    bool IsText() const { return Kind() == vkString || Kind() == vkWideString; }

    // The held value of its kind; only valid for that kind.
    const std::string& Str() const { return std::get<std::string>(FData); }
    const std::u16string& WideStr() const { return std::get<std::u16string>(FData); }
    int64_t Int() const { return std::get<int64_t>(FData); }
    bool Bool() const { return std::get<bool>(FData); }
    double Float() const { return std::get<double>(FData); }

    // Null: empty; texts as they are (wide text in UTF-8); integers in decimal; Booleans
    // "True"/"False"; numbers in the general form with 15 significant digits.
    std::string TextForm() const;

    bool operator==(const TValue& other) const = default;

private:
    std::variant<std::monostate, std::string, std::u16string, int64_t, bool, double> FData;
};

// The general form of a floating-point number (15 significant digits, "1E20", "1.5E-7").
std::string FloatToText(double value);

}  // namespace zel
