// The program's file, version strings, switch values, the registry store and the helpers.
#include "foundation/StdPasBib.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/foundation/LogBookFixture.h"

#include <QDate>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace zel;
using namespace zeltest;

TEST(StdPasBib, ProgramFileAndFolder)
{
    // GetExeName must give the resolved path of the running program, and GetExePath its folder
    // with a trailing slash, so that the name lies directly inside that folder.
    const std::string exe = GetExeName();
    EXPECT_EQ(exe, RealPath("/proc/self/exe"));
    const std::string dir = GetExePath();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(exe.rfind(dir, 0), 0u);
    EXPECT_EQ(exe.find('/', dir.size()), std::string::npos);
}

TEST(StdPasBib, VersionStringsOfTheBuiltProgram)
{
    const std::string zel = std::string(ZEL_BIN_DIR) + "/ZEL";
    // These indices and texts are what the built ZEL carries. Index 11 exists but is empty, while
    // 12, -1, a missing file and a file without a version block also give empty strings.
    EXPECT_EQ(GetVersionInfoString(3, zel), "1.0.0.2");
    EXPECT_EQ(GetVersionInfoString(2, zel), "ZEL Server");
    EXPECT_EQ(GetVersionInfoString(4, zel), "ZEL");
    EXPECT_EQ(GetVersionInfoString(7, zel), "ZEL");
    EXPECT_EQ(GetVersionInfoString(10, zel), "1.0.0.2");
    EXPECT_NE(GetVersionInfoString(5, zel).find("Copyright"), std::string::npos);
    EXPECT_EQ(GetVersionInfoString(11, zel), "");
    EXPECT_EQ(GetVersionInfoString(2, std::string(ZEL_BIN_DIR) + "/libKORA.so"), "KORA Object Library");
    // Bad index, missing file, a file without a block, and this test program (no block).
    EXPECT_EQ(GetVersionInfoString(12, zel), "");
    EXPECT_EQ(GetVersionInfoString(-1, zel), "");
    EXPECT_EQ(GetVersionInfoString(3, zel + ".missing"), "");
    EXPECT_EQ(GetVersionInfoString(3, "/bin/true"), "");
    EXPECT_EQ(GetExeVersion(), "");
    EXPECT_EQ(GetExeCopyright(), "");
}

TEST(StdPasBib, CmdLineParam)
{
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        const char* sw;
        bool caseSensitive;
        bool found;
        const char* value;
    };
    // A switch matches only at the start of an argument and only if no letter follows it, ä
    // included. The value is either glued on (/l:x gives :x) or is the next argument, even one
    // that starts with a slash, and the first match wins. /L matches /l only when caseSensitive is
    // false.
    const Case cases[] = {
        {{"/l"}, "/l", false, true, ""},
        {{"/l/tmp/x.log"}, "/l", false, true, "/tmp/x.log"},
        {{"/l", "/tmp/My Log.TXT"}, "/l", false, true, "/tmp/My Log.TXT"},
        {{"/l", "\"/tmp/My Log.txt\""}, "/l", false, true, "\"/tmp/My Log.txt\""},
        {{"/usr/local/x", "/lib/y", "/log", "/l", "p"}, "/l", false, true, "p"},
        {{"/L", "/Tmp/X"}, "/l", false, true, "/Tmp/X"},
        {{"/L", "/Tmp/X"}, "/l", true, false, "untouched"},
        {{"/l:x"}, "/l", false, true, ":x"},
        {{"/lib/x"}, "/l", false, false, "untouched"},
        {{"/lä"}, "/l", false, false, "untouched"},
        {{"x", "/l"}, "/l", false, true, ""},
        {{}, "/l", false, false, "untouched"},
        // An unclosed quote takes the rest; a closing one ends the value.
        {{"/l", "\"/tmp/a", "b", "c"}, "/l", false, true, "\"/tmp/a b c"},
        {{"/l\"/tmp/a", "b\"", "c"}, "/l", false, true, "\"/tmp/a b\""},
        {{"/l", "\"a\"\"", "b"}, "/l", false, true, "\"a\"\" b"},
    };
    for (const Case& c : cases) {
        // A switch that is not found leaves value untouched; a switch as the last argument is
        // found with an empty value. Quotes stay in the value, and a doubled quote does not close
        // one, so b is still joined in the last case.
        std::string value = "untouched";
        EXPECT_EQ(GetCmdLineParam(c.args, c.sw, c.caseSensitive, value), c.found) << c.args.size() << c.sw;
        EXPECT_EQ(value, c.value);
    }
    // The process's own arguments: gtest's options, but no such switch.
    std::string value = "untouched";
    // Without an argument list the overload reads this process's own arguments.
    EXPECT_FALSE(GetCmdLineParam("/no-such-switch", false, value));
    EXPECT_EQ(value, "untouched");
}

namespace {

class Registry : public TLogFolderTest {
protected:
    void SetUp() override
    {
        TLogFolderTest::SetUp();
        // Every registry call in these tests reads and writes under this folder in FDir. TearDown
        // clears the setting before the folder is removed.
        SetRegistryFolder(Path("store/registry"));  // made on the first write
    }
    void TearDown() override
    {
        SetRegistryFolder(std::string());
        TLogFolderTest::TearDown();
    }
};

std::string Message(const std::function<void()>& fn)
{
    // Returns the message of the ERegistryException that fn raises, or a marker text when nothing
    // is raised; other exceptions pass through.
    try {
        fn();
    } catch (const ERegistryException& e) {
        return e.what();
    }
    return "(nothing raised)";
}

}  // namespace

TEST_F(Registry, VariantsRoundTrip)
{
    const uint32_t root = HKEY_LOCAL_MACHINE;
    const std::string key = "\\Software\\ZEL\\Test";
    // Each write returns 0 on success; the second Text write replaces the first.
    EXPECT_EQ(RegWriteVariant(root, key, "Int", TVariant(int32_t(-5))), 0);
    EXPECT_EQ(RegWriteVariant(root, key, "Short", TVariant(int16_t(300))), 0);
    EXPECT_EQ(RegWriteVariant(root, key, "Byte", TVariant(uint8_t(200))), 0);
    EXPECT_EQ(RegWriteVariant(root, key, "Flag", TVariant(true)), 0);
    EXPECT_EQ(RegWriteVariant(root, key, "Text", TVariant(std::string("a b=c\nd"))), 0);
    EXPECT_EQ(RegWriteVariant(root, key, "Wide", TVariant(std::u16string(u"Gr\u00FC\u00DFe"))), 0);
    EXPECT_EQ(RegWriteVariant(root, key, "Real", TVariant(2.5)), 0);
    EXPECT_EQ(RegWriteVariant(root, key, "", TVariant(std::string("default"))), 0);
    EXPECT_EQ(RegWriteVariant(root, key, "Text", TVariant(std::string("replaced"))), 0);

    // Key paths and names match without regard to case, and a key path works with or without a
    // leading backslash. The bool reads back as 1, a real read as a string gives an empty one, and
    // the empty name is the key's default value.
    EXPECT_EQ(RegReadInteger(root, key, "int"), -5);  // names ignore case
    EXPECT_EQ(RegReadInteger(root, "software\\zel\\test", "Short"), 300);
    EXPECT_EQ(RegReadInteger(root, key, "Byte"), 200);
    EXPECT_EQ(RegReadInteger(root, key, "Flag"), 1);
    EXPECT_EQ(RegReadString(root, key, "Text"), "replaced");
    EXPECT_EQ(RegReadString(root, key, "Wide"), "Gr\u00FC\u00DFe");
    EXPECT_EQ(RegReadString(root, key, "Real"), "");
    EXPECT_EQ(RegReadString(root, key, ""), "default");

    TVariant v;
    int status = 1;
    // status is set to 0 on success, and the variant takes the stored type, an int32_t or a
    // string.
    RegReadVariant(root, key, "Int", v, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::get<int32_t>(v), -5);
    RegReadVariant(root, key, "Text", v, status);
    EXPECT_EQ(std::get<std::string>(v), "replaced");
    // A binary value written through the raw store reads back as an empty string variant, though
    // its type stays REG_BINARY.
    ASSERT_TRUE(RegStoreWrite(root, "Software\\ZEL\\Test", "Bin", REG_BINARY, std::string("\x01\x00\x02", 3)));
    RegReadVariant(root, key, "Bin", v, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::get<std::string>(v), "");
    uint32_t type = 0;
    EXPECT_TRUE(RegGetValueType(root, key, "Bin", type));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_TRUE(RegValueExists(root, key, "Flag"));
    EXPECT_FALSE(RegValueExists(root, key, "Nope"));
    // RegValueExists is false for a missing value and for a missing key alike.
    EXPECT_FALSE(RegValueExists(root, key + "\\Nope", "Flag"));
}

TEST_F(Registry, MissingKeysValuesAndWrongTypes)
{
    const uint32_t root = HKEY_CURRENT_USER;
    ASSERT_EQ(RegWriteVariant(root, "A", "Text", TVariant(std::string("x"))), 0);
    // Missing keys and values raise ERegistryException with these texts, and so does reading an
    // integer from a text value. The Def reader returns its default in both cases instead.
    EXPECT_EQ(Message([&] { RegReadInteger(root, "Missing", "v"); }), "Unable to open key \"Missing\" for read");
    EXPECT_EQ(Message([&] { RegReadString(root, "Missing", "v"); }), "Unable to open key \"Missing\" for read");
    EXPECT_EQ(Message([&] { RegReadInteger(root, "A", "Text"); }),
              "Unable to open key \"A\" and access value \"Text\"");
    EXPECT_EQ(Message([&] { RegReadString(root, "A", "None"); }), "Unable to open key \"A\" and access value \"None\"");
    std::vector<std::string> list;
    EXPECT_EQ(Message([&] { RegEnumSubKeys(root, "Missing", list); }), "Unable to open key \"Missing\" for read");
    EXPECT_EQ(RegReadIntegerDef(root, "A", "Text", 7), 7);
    EXPECT_EQ(RegReadIntegerDef(root, "Missing", "v", 8), 8);

    TVariant v = int32_t(1);
    int status = 0;
    // An unknown root, an empty key or name, a missing key or a missing value each make
    // RegReadVariant set status to -1 and the variant to an empty string.
    for (const auto& [r, key, name] : {std::tuple<uint32_t, const char*, const char*>{0x80000007, "A", "Text"},
                                       {0x12345678, "A", "Text"},
                                       {root, "", "Text"},
                                       {root, "A", ""},
                                       {root, "Missing", "Text"},
                                       {root, "A", "None"}}) {
        RegReadVariant(r, key, name, v, status);
        EXPECT_EQ(status, -1) << key << name;
        EXPECT_EQ(std::get<std::string>(v), "");
    }
    // Writes with an unknown root or an empty key return -1. A key path with two backslashes in a
    // row, and so an empty part, neither exists nor can be written.
    EXPECT_EQ(RegWriteVariant(0x7FFFFFFF, "A", "x", TVariant(int32_t(1))), -1);
    EXPECT_EQ(RegWriteVariant(root, "", "x", TVariant(int32_t(1))), -1);
    EXPECT_FALSE(RegKeyExists(root, "A\\\\B"));
    EXPECT_EQ(RegWriteVariant(root, "A\\\\B", "x", TVariant(int32_t(1))), -1);
}

TEST_F(Registry, SubKeysAndOddNames)
{
    const uint32_t root = HKEY_CLASSES_ROOT;
    // Names with slashes, percent signs and leading dots are kept as they are; each value's text
    // is its own key path.
    for (const char* key :
         {"Ports\\COM2", "Ports\\com1", "Ports\\.txt", "Ports\\a/b%2F", "Ports\\..", "Ports\\.values"})
        ASSERT_EQ(RegWriteVariant(root, key, "n", TVariant(std::string(key))), 0) << key;
    // Key lookups ignore case and a leading backslash. Ports exists as the parent of the written
    // keys, but only under its own root.
    EXPECT_TRUE(RegKeyExists(root, "\\PORTS\\Com2"));
    EXPECT_TRUE(RegKeyExists(root, "Ports"));
    EXPECT_FALSE(RegKeyExists(HKEY_USERS, "Ports"));
    std::vector<std::string> list{"kept"};
    ASSERT_TRUE(RegEnumSubKeys(root, "Ports", list));
    // RegEnumSubKeys appends to the list, so kept stays first, and gives the names as written, in
    // an order that ignores case.
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "..", ".txt", ".values", "a/b%2F", "com1", "COM2"}));
    EXPECT_EQ(RegReadString(root, "Ports\\a/b%2F", "n"), "Ports\\a/b%2F");
    EXPECT_EQ(RegReadString(root, "Ports\\..", "n"), "Ports\\..");
    std::vector<std::string> none;
    ASSERT_TRUE(RegEnumSubKeys(root, "Ports\\COM2", none));
    EXPECT_TRUE(none.empty());
    // A damaged values file keeps its readable lines.
    const std::string values = Path("store/registry/HKEY_CLASSES_ROOT/Ports/COM2/.values");
    // Extra lines are put before and after the stored lines of the key's values file; the stored
    // value must still read back.
    WriteFile(values, "junk\n4 zz 00\n" + ReadFile(values) + "1 41\n");
    EXPECT_EQ(RegReadString(root, "Ports\\COM2", "n"), "Ports\\COM2");
}

TEST(StdPasBib, VariantsBitsAndDates)
{
    // Only an empty variant and empty strings are blank; a space, zero and false are values.
    EXPECT_TRUE(VarIsBlank(TVariant()));
    EXPECT_TRUE(VarIsBlank(TVariant(std::string())));
    EXPECT_TRUE(VarIsBlank(TVariant(std::u16string())));
    EXPECT_FALSE(VarIsBlank(TVariant(std::string(" "))));
    EXPECT_FALSE(VarIsBlank(TVariant(int32_t(0))));
    EXPECT_FALSE(VarIsBlank(TVariant(false)));

    // BitIsSet takes the bit number first, then the value; bit 8 of 0xFF is clear.
    EXPECT_TRUE(BitIsSet(0, 0x01));
    EXPECT_TRUE(BitIsSet(7, 0x80));
    EXPECT_FALSE(BitIsSet(7, 0x7F));
    EXPECT_FALSE(BitIsSet(3, 0xF7));
    EXPECT_FALSE(BitIsSet(8, 0xFF));

    // Days since 1899-12-30 plus the fraction of a day: 14:07 is 847 minutes, which is 847/1440 of
    // a day.
    const TDateTime when = QDate(1899, 12, 30).daysTo(QDate(2024, 3, 5)) + (14 * 60 + 7) / 1440.0;
    // The first flag true gives yy/mm/dd, and the second adds hh:mm; 0.5 is noon of day 0.
    EXPECT_EQ(DateTimeText(true, true, when), "24/03/05 14:07");
    EXPECT_EQ(DateTimeText(true, false, when), "24/03/05");
    EXPECT_EQ(DateTimeText(true, true, 0.5), "99/12/30 12:00");
    // -1.25 is day -1 at 06:00: the fraction counts forward from midnight even before day 0.
    EXPECT_EQ(DateTimeText(true, true, -1.25), "99/12/29 06:00");
    EXPECT_FALSE(DateTimeText(false, true, when).empty());
    // A value far outside any date raises EConvertError.
    EXPECT_THROW(DateTimeText(true, true, 1e300), EConvertError);
}
