// The host programs ZEL and ZEL_Client as built: their settings file beside the executable,
// and their binding of libKORA.so at run time only. Each run uses a copy of the program in a
// temporary folder, so nothing is written into the build folder.
#include "foundation/StdRegIniMnpl.h"

#include "include/KORA.h"

#include "tests/common/TestFiles.h"
#include "tests/foundation/LogBookFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace zel;
using namespace std::string_literals;
using zeltest::ReadFile;
using zeltest::WriteFile;

namespace {

namespace fs = std::filesystem;

const char* const PROGRAMS[] = {"ZEL", "ZEL_Client"};

// A line far longer than any a settings file holds. The race detector makes every byte that
// the program copies many times slower; a shorter one takes the same way through it.
#ifdef __SANITIZE_THREAD__
constexpr size_t LONG_LINE = 1 << 20;
#else
constexpr size_t LONG_LINE = 10 << 20;
#endif

// Runs the program copy; a program that does not end by itself (the server runs until it
// is closed) is asked to close.
int RunProgram(const std::string& program)
{
    return zeltest::RunProgram(program, {}, fs::temp_directory_path(), 60000);
}

// A folder holding a copy of one program (under the given name) and of libKORA.so.
struct ProgramCopy {
    explicit ProgramCopy(const std::string& program, const std::string& as = "")
    {
        Exe = Dir.Path() + "/" + (as.empty() ? program : as);
        fs::copy_file(std::string(ZEL_BIN_DIR) + "/" + program, Exe);
        fs::copy_file(std::string(ZEL_BIN_DIR) + "/libKORA.so", Dir.Path() + "/libKORA.so");
        fs::permissions(Exe, fs::perms::owner_all, fs::perm_options::add);
        Ini = Exe + ".ini";
    }
    zeltest::TTempDir Dir;
    std::string Exe;
    std::string Ini;
};

std::string Command(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

const std::string FIRST_RUN_FILE = "[RIMA1.0.0.0]\r\n[MISC]\r\nVersion=1;\"1.0.0.2\";;0\r\n";

}  // namespace

TEST(HostSettings, FirstRunWritesTheVersionEntry)
{
    for (const char* program : PROGRAMS) {
        SCOPED_TRACE(program);
        ProgramCopy copy(program);
        ASSERT_EQ(RunProgram(copy.Exe), 0);
        EXPECT_EQ(ReadFile(copy.Ini), FIRST_RUN_FILE);
        EXPECT_EQ(copy.Dir.Names(), (std::vector<std::string>{program, std::string(program) + ".ini", "libKORA.so"}));
    }
    ProgramCopy renamed("ZEL", "Renamed.bin");
    ASSERT_EQ(RunProgram(renamed.Exe), 0);
    EXPECT_EQ(ReadFile(renamed.Dir.Path() + "/Renamed.ini"), FIRST_RUN_FILE);
}

TEST(HostSettings, EntriesOfAnEarlierRunAreKept)
{
    for (const char* program : PROGRAMS) {
        SCOPED_TRACE(program);
        ProgramCopy copy(program);
        WriteFile(copy.Ini,
                  "[RIMA1.0.0.0]\n"
                  "[SERVER]\n"
                  "Advanced=1;\"True\";;0\n"
                  "[MISC]\n"
                  "Version=1;\"0.9.0.0\";;0\n"
                  "Note=3;\"keep me\";x;7\n"
                  "[custom]\n"
                  "A=1;\"1\";;0\n");
        ASSERT_EQ(RunProgram(copy.Exe), 0);
        EXPECT_EQ(ReadFile(copy.Ini),
                  "[RIMA1.0.0.0]\r\n"
                  "[custom]\r\n"
                  "A=1;\"1\";;0\r\n"
                  "[MISC]\r\n"
                  "Version=1;\"1.0.0.2\";;0\r\n"
                  "Note=3;\"keep me\";x;7\r\n"
                  "[SERVER]\r\n"
                  "Advanced=1;\"True\";;0\r\n");
        // A second run changes nothing more.
        const std::string once = ReadFile(copy.Ini);
        ASSERT_EQ(RunProgram(copy.Exe), 0);
        EXPECT_EQ(ReadFile(copy.Ini), once);
    }
}

TEST(HostSettings, ABinaryFileStaysBinary)
{
    ProgramCopy copy("ZEL");
    {
        TReginiObj store;
        store.SetBinaryMode(true);
        store.WriteValue("CONNECTION", "BindPort", TValue(32095), false);
        ASSERT_EQ(store.SaveToFile(copy.Ini), S_OK);
    }
    ASSERT_EQ(RunProgram(copy.Exe), 0);
    TReginiObj store;
    ASSERT_EQ(store.LoadFromFile(copy.Ini), S_OK);
    EXPECT_TRUE(store.BinaryMode);
    int32_t status = -1;
    EXPECT_EQ(store.ReadValue("CONNECTION", "BindPort", status, 0).AsInteger(), 32095);
    EXPECT_EQ(store.ReadValue("MISC", "Version", status, "").AsString(), "1.0.0.2");
}

TEST(HostSettings, BadSettingsFilesDoNotStopTheProgram)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool keptAside;  // the file did not load and is kept beside the new one
    };
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) & 0xFF);
    const std::vector<Case> cases = {
        {"garbage bytes", garbage, true},
        {"three bytes", "[RI", true},
        {"megabytes in one line", std::string(LONG_LINE, 'z'), true},
        {"a header and megabytes in one line", "[RIMA1.0.0.0]\n" + std::string(LONG_LINE, ';'), false},
        {"a broken binary file",
         "[RIMB\x08\x00\x00\x00"
         "1.0.0.0]\x01\x00\x00\x00\xff\xff\xff\x7f"s,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramCopy copy("ZEL");
        WriteFile(copy.Ini, c.bytes);
        ASSERT_EQ(RunProgram(copy.Exe), 0);
        TReginiObj store;
        ASSERT_EQ(store.LoadFromFile(copy.Ini), S_OK);
        int32_t status = -1;
        EXPECT_EQ(store.ReadValue("MISC", "Version", status, "").AsString(), "1.0.0.2");
        EXPECT_EQ(fs::exists(copy.Ini + ".unreadable"), c.keptAside);
        if (c.keptAside) {
            EXPECT_TRUE(ReadFile(copy.Ini + ".unreadable") == c.bytes);
        }
    }

    // A settings file that cannot be written is silently not written.
    ProgramCopy copy("ZEL");
    fs::create_directories(copy.Ini + "/inside");
    ASSERT_EQ(RunProgram(copy.Exe), 0);
    EXPECT_TRUE(fs::is_directory(copy.Ini + "/inside"));
}

TEST(HostBinding, ProgramsLoadTheLibraryAtRunTimeOnly)
{
    for (const char* program : PROGRAMS) {
        SCOPED_TRACE(program);
        const std::string file = std::string(ZEL_BIN_DIR) + "/" + program;
        const std::string dynamic = Command("readelf -dW '" + file + "'");
        ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
        EXPECT_EQ(dynamic.find("KORA"), std::string::npos) << "no NEEDED entry for the library\n" << dynamic;
        EXPECT_NE(dynamic.find("(RUNPATH)"), std::string::npos) << dynamic;
        EXPECT_NE(dynamic.find("[$ORIGIN"), std::string::npos) << "the copy beside the program is found first";
        const std::string imports = Command("readelf --dyn-syms -W '" + file + "'");
        EXPECT_NE(imports.find(" dlopen"), std::string::npos) << "the program binds the library itself";
        EXPECT_NE(ReadFile(file).find(KORA_LIBRARY_NAME), std::string::npos);
    }
}
