// The settings store: typed entries by section and name, held in a CSV table and read from
// and written to the "[RIMA" text format or the "[RIMB" binary format.
#pragma once

#include "foundation/CsvDatabase.h"

#include "include/KoraTypes.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zel {

// Flags of SetEntry: which of value, number and extra text are written.
constexpr uint8_t EF_VALUE = 1;
constexpr uint8_t EF_NUMBER = 2;
constexpr uint8_t EF_EXTRA = 4;

// Line breaks in values: CR LF, CR and LF become "{CRLF}", "{CR}" and "{LF}", and back.
std::string EscapeCRLF(std::string_view text);
std::string UnescapeCRLF(std::string_view text);

// One entry of the store, as FirstEntry / NextEntry read it.
struct TRegEntry {
    uint8_t Type = 0;
    std::string Section;
    std::string Name;
    std::string Value;
    std::string Extra;
    int32_t Number = 0;
};

class TReginiObj {
public:
    TReginiObj();
    ~TReginiObj();
    TReginiObj(const TReginiObj&) = delete;
    TReginiObj& operator=(const TReginiObj&) = delete;

    std::string Version = "1.0.0.0";  // written into every saved stream
    bool BinaryMode = false;          // the format of saving; set by loading
    TCsvField Field;                  // filled and returned by ReadValue

    // The value of an entry (status 0), or the default (status 1). The returned field is
    // the store's own: read it at once; the next ReadValue overwrites it.
    TCsvField& ReadValue(std::string_view section, std::string_view name, int32_t& status, const TValue& def);
    // Sets an entry's value, creating the entry (type 1) when it is missing.
    void WriteValue(std::string_view section, std::string_view name, const TValue& value, bool forceQuote);
    void DeleteValue(std::string_view section, std::string_view name);
    // Chooses the format of saving; only while the store holds no entry.
    void SetBinaryMode(bool binary);

    // 0 on success; 1 when the stream holds no settings header; E_INVALIDARG without a
    // stream (or file); E_ACCESSDENIED when the file cannot be opened or created; E_FAIL for
    // a binary stream whose fields run past its end, or a write that failed. A load that
    // does not succeed leaves the store as it was.
    HRESULT LoadFromStream(std::istream* stream);
    HRESULT SaveToStream(std::ostream* stream);
    HRESULT LoadFromFile(const std::string& fileName);
    HRESULT SaveToFile(const std::string& fileName);

    // The entry operations under the public ones.
    void SetEntry(uint8_t type, std::string_view section, std::string_view name, std::string_view value,
                  std::string_view extra, int32_t number, uint8_t flags);
    void UpdateEntry(uint8_t type, std::string_view section, std::string_view name, std::string_view value,
                     std::string_view extra, int32_t number, uint8_t flags);
    // Leaves the table's RecNo on the entry found.
    bool FindEntry(std::string_view section, std::string_view name, std::string& value, std::string& extra,
                   int32_t& number);
    void DeleteEntry(std::string_view section, std::string_view name);
    bool FirstEntry(TRegEntry& entry);
    bool NextEntry(TRegEntry& entry);

    int32_t EntryCount() const { return FTable.RecordCount(); }

private:
    // Writes the columns of record n as SetEntry / UpdateEntry give them.
    void WriteEntryColumns(int32_t n, uint8_t type, std::string_view section, std::string_view name,
                           std::string_view value, std::string_view extra, int32_t number, uint8_t flags);
    bool ReadEntry(int32_t n, TRegEntry& entry);
    HRESULT LoadFromBytes(std::string_view data);
    std::string SaveToBytes();

    TCsvDB FTable;
};

}  // namespace zel
