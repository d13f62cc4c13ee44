// The settings store: values, the "[RIMA" text and "[RIMB" binary formats, files and bad input.
#include "foundation/StdRegIniMnpl.h"

#include "tests/foundation/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

using namespace zel;

namespace {

// Hands the bytes to LoadFromStream unchanged and passes its result through, so tests can tell
// S_OK, S_FALSE and E_FAIL apart.
HRESULT Load(TReginiObj& store, const std::string& bytes)
{
    std::istringstream in(bytes);
    return store.LoadFromStream(&in);
}

std::string Save(TReginiObj& store)
{
    std::ostringstream out;
    // A failed save is recorded without stopping the test, and the text written so far is still
    // returned.
    EXPECT_EQ(store.SaveToStream(&out), S_OK);
    return out.str();
}

// Saves and loads back into a fresh store, in the store's own format.
void Reload(TReginiObj& store)
{
    const std::string bytes = Save(store);
    TReginiObj fresh;
    // Loading into an empty store first shows that the saved bytes stand on their own. It does not
    // depend on entries the store already holds. The ASSERTs end Reload early on failure.
    ASSERT_EQ(Load(fresh, bytes), S_OK);
    ASSERT_EQ(Load(store, bytes), S_OK);
}

std::string Read(TReginiObj& store, const std::string& section, const std::string& name,
                 const TValue& def = TValue("<default>"), int32_t* status = nullptr)
{
    // Starts at -1 so a ReadValue that never sets the status shows up. In these tests 0 means the
    // entry was found and 1 means the default was returned.
    int32_t s = -1;
    const std::string text = store.ReadValue(section, name, s, def).AsString();
    if (status)
        *status = s;
    return text;
}

std::vector<TRegEntry> Entries(TReginiObj& store)
{
    std::vector<TRegEntry> all;
    TRegEntry e;
    // The same TRegEntry is refilled on each step and copied into the vector, in the store's own
    // iteration order.
    for (bool more = store.FirstEntry(e); more; more = store.NextEntry(e))
        all.push_back(e);
    return all;
}

// A store with a few settings and a loaded entry carrying type, extra text and number.
TReginiObj& Filled(TReginiObj& store)
{
    // The load must come before the writes, because loading replaces every entry. The loaded entry
    // keeps type 7, extra "ext" and number 5, while written entries get type 1, no extra and 0.
    EXPECT_EQ(Load(store, "[RIMA1.0.0.0]\r\n[SERVER]\r\nLoaded=7;\"old\";ext;5\r\n"), S_OK);
    store.WriteValue("CONNECTION", "BindPort", TValue(32095), false);
    store.WriteValue("CONNECTION", "Host", TValue("192.168.77.1"), false);
    store.WriteValue("SERVER", "Mask", TValue("FFFFFF00"), false);
    return store;
}

}  // namespace

TEST(Settings, TextFormatOfSavedEntries)
{
    TReginiObj store;
    Filled(store);
    // A final argument of true saves the same record as false would.
    store.WriteValue("MISC", "Version", TValue("1.0.0.2"), true);
    EXPECT_EQ(Save(store),
              "[RIMA1.0.0.0]\r\n"
              "[CONNECTION]\r\n"
              "BindPort=1;\"32095\";;0\r\n"
              "Host=1;\"192.168.77.1\";;0\r\n"
              "[MISC]\r\n"
              "Version=1;\"1.0.0.2\";;0\r\n"
              "[SERVER]\r\n"
              "Mask=1;\"FFFFFF00\";;0\r\n"  // records sort by their text, type first
              "Loaded=7;\"old\";ext;5\r\n");

    TReginiObj empty;
    // An empty store still writes its header line, and loading that line empties the target store
    // (0 entries).
    EXPECT_EQ(Save(empty), "[RIMA1.0.0.0]\r\n");
    EXPECT_EQ(Load(store, Save(empty)), S_OK);
    EXPECT_EQ(store.EntryCount(), 0);
}

TEST(Settings, ValuesReadBackBeforeAndAfterReload)
{
    TReginiObj store;
    Filled(store);
    store.WriteValue("MISC", "Lines", TValue("one\r\ntwo\rthree\nfour"), false);
    store.WriteValue("MISC", "Flag", TValue(true), false);
    store.WriteValue("MISC", "Forced", TValue("abc"), true);
    store.WriteValue("MISC", "Empty", TValue(""), false);
    store.WriteValue("MISC", "Quoted", TValue("say \"hi\"; ok"), false);
    store.WriteValue("MISC", "Wide", TValue(std::u16string(u"Gr\u00fc\u00dfe")), false);
    const std::string text = Save(store);
    // Line breaks are saved as {CRLF}, {CR} and {LF} tokens so each record stays on one line, and
    // a boolean is saved as the text True.
    EXPECT_NE(text.find("Lines=1;\"one{CRLF}two{CR}three{LF}four\";;0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Flag=1;\"True\";;0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Forced=1;\"abc\";;0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Empty=1;\"\";;0\r\n"), std::string::npos) << text;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as written" : "after save and load");
        int32_t status = -1;
        EXPECT_EQ(Read(store, "CONNECTION", "BindPort", 0, &status), "32095");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(store.ReadValue("CONNECTION", "BindPort", status, 0).AsInteger(), 32095);
        EXPECT_EQ(Read(store, "CONNECTION", "Host"), "192.168.77.1");
        EXPECT_EQ(Read(store, "SERVER", "Mask"), "FFFFFF00");
        EXPECT_EQ(Read(store, "MISC", "Lines"), "one\r\ntwo\rthree\nfour");
        EXPECT_TRUE(store.ReadValue("MISC", "Flag", status, false).AsBoolean());
        EXPECT_EQ(Read(store, "MISC", "Forced"), "abc");
        EXPECT_EQ(Read(store, "MISC", "Empty"), "");
        EXPECT_EQ(Read(store, "MISC", "Quoted"), "say \"hi\"; ok");
        EXPECT_EQ(Read(store, "MISC", "Wide"), "Grüße");
        // The default's outer quotes are dropped like a stored value's, so "\"dflt\"" comes back
        // as dflt with status 1.
        EXPECT_EQ(Read(store, "MISC", "Missing", TValue("\"dflt\""), &status), "dflt");
        EXPECT_EQ(status, 1);
        EXPECT_EQ(store.ReadValue("MISC", "Missing", status, 17).AsInteger(), 17);
        // Section names are matched with case, so "misc" misses "MISC" and the default is
        // returned.
        EXPECT_EQ(Read(store, "misc", "Flag", TValue("case counts")), "case counts");
        // Round 0 checks the values as written, and this reload makes round 1 check them after a
        // save and load.
        Reload(store);
    }
}

TEST(Settings, EveryWrittenValueSurvivesRepeatedSaveAndLoad)
{
    // Each value holds a quote, semicolon, equals sign, leading space or high byte, or is empty,
    // all of which the text format has to escape. Four rounds catch escaping that drifts from one
    // pass to the next.
    const std::string values[] = {"\"",    "\"abc", "abc\"", "\"x\"", "\"\"",      "\"\"\"",         "a\"b",     "",
                                  " lead", "a;b",   "x=y",   "\";\"", "\"a;b\";c", "say \"hi\"; ok", "\xE9t\xE9"};
    for (bool binary : {false, true}) {
        TReginiObj store;
        store.SetBinaryMode(binary);
        for (size_t i = 0; i < std::size(values); ++i)
            store.WriteValue("S", "K" + std::to_string(i), TValue(values[i]), false);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(binary ? "binary" : "text") + ", round " + std::to_string(round));
            for (size_t i = 0; i < std::size(values); ++i)
                EXPECT_EQ(Read(store, "S", "K" + std::to_string(i)), values[i]) << i;
            for (const TRegEntry& e : Entries(store)) {
                // Every entry made by WriteValue gets type 1, number 0 and the section given, in
                // both formats.
                EXPECT_EQ(e.Type, 1) << e.Name;
                EXPECT_EQ(e.Number, 0) << e.Name;
                EXPECT_EQ(e.Section, "S") << e.Name;
            }
            Reload(store);
        }
    }
}

TEST(Settings, WriteChangesOnlyTheValueAndDeleteRemoves)
{
    TReginiObj store;
    Filled(store);
    // Rewriting an existing entry replaces only its value, so the loaded entry keeps type 7, extra
    // ext and number 5.
    store.WriteValue("SERVER", "Loaded", TValue("new"), false);
    store.DeleteValue("CONNECTION", "Host");
    // Deleting a key that does not exist changes nothing. The count drops from 4 to 3 only for
    // Host.
    store.DeleteValue("CONNECTION", "NoSuchKey");
    std::string value, extra;
    int32_t number = 0;
    ASSERT_TRUE(store.FindEntry("SERVER", "Loaded", value, extra, number));
    EXPECT_EQ(value, "new");
    EXPECT_EQ(extra, "ext");
    EXPECT_EQ(number, 5);
    EXPECT_EQ(Entries(store).size(), 3u);
    EXPECT_FALSE(store.FindEntry("CONNECTION", "Host", value, extra, number));
    EXPECT_NE(Save(store).find("Loaded=7;\"new\";ext;5\r\n"), std::string::npos);
}

TEST(Settings, HandWrittenTextFileLoadsAsWritten)
{
    TReginiObj store;
    store.WriteValue("OLD", "Gone", TValue("x"), false);
    // This file mixes CRLF and LF line ends and has an empty line, a line without '=', a repeated
    // section, an empty section name "[]" and a last line with no line end.
    const std::string file =
        "[RIMA2.5.0.1]\n"
        "Top=1;\"no section\";;3\n"
        "[ZETA]\r\n"
        "Dup=1;\"first\";;0\n"
        "\n"
        "Type300=300;\"v\";;1\n"
        "a line without equals\n"
        "[alpha]\n"
        "Q=1;\"he said \"\"yes\"\"; twice\";extra;-4\n"
        "Bare=2;plain;;x\n"
        "Eq=1;\"a=b\"=ignored;;\n"
        "[ZETA]\n"
        "Dup=5;\"second\";e2;9\n"
        "[]\n"
        "Empty=1;;;0";
    ASSERT_EQ(Load(store, file), S_OK);
    // The version is the text between "[RIMA" and "]".
    EXPECT_EQ(store.Version, "2.5.0.1");
    EXPECT_FALSE(store.BinaryMode);

    std::string value, extra;
    int32_t number = 0;
    EXPECT_FALSE(store.FindEntry("OLD", "Gone", value, extra, number)) << "loading replaces the entries";
    struct Want {
        std::string section, name;
        int type;
        std::string value, extra;
        int32_t number;
    };
    // Entries come back in file order. The second Dup replaces the first in all fields but keeps
    // the first one's place. Type 300 keeps only its low byte (300 - 256 = 44). A line without '='
    // becomes a name with type 0 and number -1. A number that is missing or not numeric (";;x",
    // ";;") becomes -1. Doubled quotes inside a quoted value become one quote, and text after the
    // closing quote is dropped ("=ignored").
    const std::vector<Want> wanted = {
        {"", "Top", 1, "no section", "", 3},
        {"ZETA", "Dup", 5, "second", "e2", 9},
        {"ZETA", "Type300", 44, "v", "", 1},
        {"ZETA", "a line without equals", 0, "", "", -1},
        {"alpha", "Q", 1, "he said \"yes\"; twice", "extra", -4},
        {"alpha", "Bare", 2, "plain", "", -1},
        {"alpha", "Eq", 1, "a=b", "", -1},
        {"", "Empty", 1, "", "", 0},
    };
    const std::vector<TRegEntry> all = Entries(store);
    ASSERT_EQ(all.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        const Want& w = wanted[i];
        SCOPED_TRACE(w.section + "/" + w.name);
        EXPECT_EQ(all[i].Section, w.section);
        EXPECT_EQ(all[i].Name, w.name);
        EXPECT_EQ(all[i].Type, w.type);
        EXPECT_EQ(all[i].Value, w.value);
        EXPECT_EQ(all[i].Extra, w.extra);
        EXPECT_EQ(all[i].Number, w.number);
    }
    int32_t status = -1;
    // The entry after "[]" lands in section "", and its empty value counts as found.
    EXPECT_EQ(Read(store, "", "Empty", TValue("dflt"), &status), "");
    EXPECT_EQ(status, 0) << "an empty value is a value, not the default";
    EXPECT_EQ(Read(store, "alpha", "Q"), "he said \"yes\"; twice");

    // Sections without regard to case when saving; entries without a section lead.
    const std::string saved = Save(store);
    // Entries of section "" come first, here Empty before Top.
    EXPECT_EQ(saved.substr(0, saved.find("[alpha]")),
              "[RIMA2.5.0.1]\r\n"
              "Empty=1;;;0\r\n"
              "Top=1;\"no section\";;3\r\n");
    EXPECT_LT(saved.find("[alpha]"), saved.find("[ZETA]"));
}

TEST(Settings, SectionsKeepTheirEntriesThroughSaveAndLoad)
{
    // Section names that sort near the empty one, and names differing only in case.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        TReginiObj copy;
        copy.SetBinaryMode(binary);
        // "1", "#" and "" sort near the empty section, "A;B" contains the field separator, and
        // "A"/"a" and "Misc"/"MISC" differ only in case.
        for (const char* section : {"AB", "A;B", "a", "", "MISC", "1", "A", "Misc", "#"})
            copy.WriteValue(section, "Key", TValue(std::string("in ") + section), false);
        Reload(copy);
        EXPECT_EQ(copy.BinaryMode, binary);
        for (const char* section : {"", "1", "#", "A", "a", "A;B", "AB", "Misc", "MISC"})
            EXPECT_EQ(Read(copy, section, "Key"), std::string("in ") + section) << "[" << section << "]";
        // All nine sections stay apart, so none of the case-only pairs were merged on load.
        EXPECT_EQ(copy.EntryCount(), 9);
    }
}

TEST(Settings, BinaryFormatRoundTripsAndKeepsItsMode)
{
    TReginiObj store;
    store.SetBinaryMode(true);
    Filled(store);  // loading a text stream sets the text format again
    EXPECT_FALSE(store.BinaryMode);
    TReginiObj binary;
    binary.SetBinaryMode(true);
    // The appended CR LF, semicolon and quote would need escaping in text, and the binary format
    // must carry them as they are. The three flags make SetEntry set value, extra and number
    // together.
    for (const TRegEntry& e : Entries(store))
        binary.SetEntry(e.Type, e.Section, e.Name, e.Value + "\r\n;\"", e.Extra, e.Number,
                        efValue | efExtra | efNumber);
    binary.Version = "3.0.0.0";
    const std::string bytes = Save(binary);
    // A binary save starts with the five bytes "[RIMB".
    ASSERT_EQ(bytes.substr(0, 5), "[RIMB");
    binary.SetBinaryMode(false);
    // Switching format is ignored while the store holds entries.
    EXPECT_TRUE(binary.BinaryMode) << "the format changes only while the store is empty";

    TReginiObj loaded;
    ASSERT_EQ(Load(loaded, bytes), S_OK);
    EXPECT_TRUE(loaded.BinaryMode);
    EXPECT_EQ(loaded.Version, "3.0.0.0");
    const auto a = Entries(binary), b = Entries(loaded);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].Section, b[i].Section);
        EXPECT_EQ(a[i].Name, b[i].Name);
        EXPECT_EQ(a[i].Type, b[i].Type);
        EXPECT_EQ(a[i].Value, b[i].Value);
        EXPECT_EQ(a[i].Extra, b[i].Extra);
        EXPECT_EQ(a[i].Number, b[i].Number);
    }
    // Saving the loaded copy reproduces the bytes exactly, version included.
    EXPECT_EQ(Save(loaded), bytes);
}

TEST(Settings, RefusedStreamsLeaveTheStoreAsItWas)
{
    std::string binaryBytes;
    {
        TReginiObj b;
        b.SetBinaryMode(true);
        b.WriteValue("S", "Name", TValue("value"), false);
        binaryBytes = Save(b);
    }
    // The five header bytes alone make a binary stream with nothing after them.
    const std::string header = binaryBytes.substr(0, 5);
    std::string longLength = binaryBytes;
    longLength[5 + 4 + 8 + 4] = '\x7f';  // the first entry's name length: far past the end
    std::string negativeLength = binaryBytes;
    negativeLength[5 + 4 + 8 + 4 + 3] = '\x80';

    struct Case {
        const char* what;
        std::string bytes;
        HRESULT result;
    };
    // Streams without a "[RIMA" or "[RIMB" header, checked with case, are refused with S_FALSE,
    // and so is a first line of ten megabytes. A binary header followed by broken content gives
    // E_FAIL.
    const std::vector<Case> cases = {
        {"nothing", "", S_FALSE},
        {"three bytes", "[RI", S_FALSE},
        {"foreign header", "[RIMC1.0]\r\nA=1;\"x\";;0\r\n", S_FALSE},
        {"lower-case header", "[rima1.0]\r\n", S_FALSE},
        {"garbage", std::string("\x00\xff\x13\x37garbage\n\n\x01", 14), S_FALSE},
        {"ten megabytes in one line", std::string(10 << 20, 'x'), S_FALSE},
        {"binary, truncated in the version", binaryBytes.substr(0, 7), E_FAIL},
        {"binary, truncated in an entry", binaryBytes.substr(0, binaryBytes.size() - 3), E_FAIL},
        {"binary, length past the end", longLength, E_FAIL},
        {"binary, negative length", negativeLength, E_FAIL},
        {"binary, header only", header, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TReginiObj store;
        Filled(store);
        // A version no case contains makes any change to the store show up in the saved text.
        store.Version = "9.9.9.9";
        const std::string before = Save(store);
        EXPECT_EQ(Load(store, c.bytes), c.result);
        // Even a refused binary stream leaves the store in the text format.
        EXPECT_FALSE(store.BinaryMode);
        EXPECT_EQ(Save(store), before);
    }
    TReginiObj store;
    // A null stream is refused with E_INVALIDARG both for loading and for saving.
    EXPECT_EQ(store.LoadFromStream(nullptr), E_INVALIDARG);
    EXPECT_EQ(store.SaveToStream(nullptr), E_INVALIDARG);
}

TEST(Settings, OversizedAndRandomStreamsLoadWithoutHarm)
{
    // Ten megabytes in one line after a header: a version text, or one entry.
    TReginiObj store;
    // A ten-megabyte version after "[RIMA" is kept whole and yields no entries.
    ASSERT_EQ(Load(store, "[RIMA" + std::string(10 << 20, '1') + "]"), S_OK);
    EXPECT_EQ(store.Version.size(), size_t{10 << 20});
    EXPECT_EQ(store.EntryCount(), 0);
    ASSERT_EQ(Load(store, "[RIMA1]\r\n[S]\r\nBig=1;\"" + std::string(10 << 20, 'v') + "\";;0"), S_OK);
    EXPECT_EQ(Read(store, "S", "Big").size(), size_t{10 << 20});
    // A line of only semicolons has no '=', so it becomes one entry whose name is that line.
    ASSERT_EQ(Load(store, "[RIMA1]\n" + std::string(10 << 20, ';')), S_OK);
    EXPECT_EQ(store.EntryCount(), 1);
    Reload(store);

    // Many lines with the same few keys stay quick to load.
    std::string many = "[RIMA1]\n[S]\n";
    // 200000 lines reuse 50 keys, and each later line replaces the earlier one. K49 last appears
    // at i = 199999, since 199999 % 50 = 49.
    for (int i = 0; i < 200000; ++i)
        many += "K" + std::to_string(i % 50) + "=1;\"" + std::to_string(i) + "\";;0\n";
    ASSERT_EQ(Load(store, many), S_OK);
    EXPECT_EQ(store.EntryCount(), 50);
    EXPECT_EQ(Read(store, "S", "K49"), "199999");

    // The fixed seed makes the same 300 inputs on each run. Odd i gets the text header and even i
    // the binary one, and about a quarter of the bytes are drawn from the formats' separator
    // characters.
    std::mt19937 random(4711);
    for (int i = 0; i < 300; ++i) {
        std::string bytes = i % 2 ? "[RIMA" : "[RIMB";
        const size_t length = random() % 200;
        for (size_t k = 0; k < length; ++k)
            bytes += static_cast<char>(random() % 4 == 0 ? "\n;=\"["[random() % 5] : random() & 0xFF);
        TReginiObj fuzzed;
        const HRESULT result = Load(fuzzed, bytes);
        // Each input starts with a valid header, so S_FALSE is not expected. Whatever loads must
        // also survive Reload.
        EXPECT_TRUE(result == S_OK || result == E_FAIL) << result;
        if (result == S_OK)
            Reload(fuzzed);
    }
}

TEST(Settings, FilesAreReplacedWhole)
{
    zeltest::TempFolder dir;
    const std::string file = dir.Path() + "/ZEL.ini";
    TReginiObj store;
    Filled(store);
    // Failed loads leave the four entries in place.
    EXPECT_EQ(store.LoadFromFile(file), E_INVALIDARG) << "no such file";
    EXPECT_EQ(store.EntryCount(), 4);
    EXPECT_EQ(store.LoadFromFile(dir.Path()), E_INVALIDARG) << "a folder is no file";
    // A device and a named pipe are refused with E_ACCESSDENIED rather than read without end or
    // waited on.
    EXPECT_EQ(store.LoadFromFile("/dev/zero"), E_ACCESSDENIED);
    const std::string pipe = dir.Path() + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(store.LoadFromFile(pipe), E_ACCESSDENIED) << "a pipe is no file, and no wait";
    ::unlink(pipe.c_str());
    EXPECT_EQ(store.EntryCount(), 4);

    ASSERT_EQ(store.SaveToFile(file), S_OK);
    ::chmod(file.c_str(), 0640);
    store.WriteValue("MISC", "More", TValue("x"), false);
    // The second save replaces the existing file, but the 0640 mode set after the first save must
    // remain.
    ASSERT_EQ(store.SaveToFile(file), S_OK);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";

    TReginiObj loaded;
    ASSERT_EQ(loaded.LoadFromFile(file), S_OK);
    // The file read back saves exactly as the store that wrote it.
    EXPECT_EQ(Save(loaded), Save(store));

    // A save that cannot replace the file leaves the old one and no temporary file behind.
    const std::string blocked = dir.Path() + "/blocked.ini";
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((blocked + "/inside").c_str(), 0755), 0);
    // The target is a non-empty folder, so the save is refused with E_ACCESSDENIED.
    EXPECT_EQ(store.SaveToFile(blocked), E_ACCESSDENIED);
    EXPECT_EQ(store.SaveToFile(dir.Path() + "/no/such/folder/ZEL.ini"), E_ACCESSDENIED);
    // After both refused saves, only the two earlier names are in the folder.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ZEL.ini", "blocked.ini"}));

    // A name near the file system's limit still leaves room for the temporary file.
    const std::string longName = std::string(251, 'n') + ".ini";
    // The name is 255 characters (251 + ".ini").
    EXPECT_EQ(store.SaveToFile(dir.Path() + "/" + longName), S_OK);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ZEL.ini", "blocked.ini", longName}));
}
