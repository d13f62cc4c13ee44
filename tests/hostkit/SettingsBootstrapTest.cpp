// The settings bootstrap on real files: a settings file that does not load is moved aside
// before the end-of-run save could replace it; every other file is loaded and saved as before.
#include "hostkit/SettingsBootstrap.h"
#include "tests/common/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace zel;
using zeltest::ReadFile;
using zeltest::TTempDir;

namespace {

const char* const FOREIGN = "; written by hand\n[network]\naddress=10.63.4.2\n";
// A binary settings file cut off inside its first entry.
const std::string DAMAGED = std::string("[RIMB") + std::string("\x08\0\0\0", 4) + "1.0.0.0]" + std::string("\x01\0", 2);

bool IsFreshSettings(const std::string& content)
{
    return content.rfind("[RIMA", 0) == 0 && content.find("[MISC]\r\nVersion=") != std::string::npos;
}

std::string MovedNotice(const std::string& file, const std::string& aside)
{
    return "Settings file \"" + file + "\" did not load and was moved to \"" + aside + "\"; the defaults are used";
}

}  // namespace

TEST(SettingsBootstrap, AFileThatDoesNotLoadIsMovedAsideBeforeTheSave)
{
    struct TCase {
        const char* Name;
        std::string Content;
        std::vector<std::string> Earlier;  // names aside that exist already
        std::string Aside;
    };
    const TCase cases[] = {
        {"foreign text", FOREIGN, {}, "ZEL.ini.unreadable"},
        {"damaged binary", DAMAGED, {}, "ZEL.ini.unreadable"},
        {"earlier ones kept", FOREIGN, {"ZEL.ini.unreadable", "ZEL.ini.unreadable-2"}, "ZEL.ini.unreadable-3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir("zel-boot");
        dir.Write("ZEL.ini", c.Content);
        for (const std::string& name : c.Earlier)
            dir.Write(name, "earlier " + name);

        SettingsBootstrapStart(dir / "ZEL.ini");
        EXPECT_EQ(RegIni->EntryCount(), 0);
        EXPECT_EQ(SettingsFileNotice(), MovedNotice(dir / "ZEL.ini", dir / c.Aside));
        EXPECT_EQ(ReadFile(dir / c.Aside), c.Content);
        SettingsBootstrapEnd();

        EXPECT_TRUE(IsFreshSettings(ReadFile(dir / "ZEL.ini"))) << ReadFile(dir / "ZEL.ini");
        EXPECT_EQ(ReadFile(dir / c.Aside), c.Content);
        for (const std::string& name : c.Earlier)
            EXPECT_EQ(ReadFile(dir / name), "earlier " + name);
    }
}

// The settings path is a link to a file elsewhere (another program's, say): the link is
// moved, the file it names is neither moved nor written.
TEST(SettingsBootstrap, ALinkIsMovedAsideAndTheFileItNamesStaysWhole)
{
    TTempDir dir("zel-boot");
    std::filesystem::create_directory(dir / "elsewhere");
    dir.Write("elsewhere/other.conf", FOREIGN);
    ASSERT_EQ(::symlink((dir / "elsewhere/other.conf").c_str(), (dir / "ZEL.ini").c_str()), 0);

    SettingsBootstrapStart(dir / "ZEL.ini");
    EXPECT_EQ(SettingsFileNotice(), MovedNotice(dir / "ZEL.ini", dir / "ZEL.ini.unreadable"));
    SettingsBootstrapEnd();

    EXPECT_EQ(ReadFile(dir / "elsewhere/other.conf"), FOREIGN);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "ZEL.ini.unreadable"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "ZEL.ini.unreadable"), dir / "elsewhere/other.conf");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "ZEL.ini"));
    EXPECT_TRUE(IsFreshSettings(ReadFile(dir / "ZEL.ini")));
}

// No name beside it can be made (the file's name leaves no room for the suffix): the file
// stays where it is and nothing is saved over it.
TEST(SettingsBootstrap, AFileThatCannotBeMovedIsNotSavedOver)
{
    TTempDir dir("zel-boot");
    const std::string name = std::string(NAME_MAX - 4, 'z') + ".ini";
    dir.Write(name, FOREIGN);

    SettingsBootstrapStart(dir / name);
    EXPECT_EQ(SettingsFileNotice(), "Settings file \"" + dir / name
                                        + "\" did not load and could not be moved aside (File name too long); it is "
                                          "left as it is and the settings of this run are not saved");
    SettingsBootstrapEnd();

    EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
    EXPECT_EQ(ReadFile(dir / name), FOREIGN);
}

// A file that loads, an empty one (nothing in it to lose) and a missing one: nothing is moved
// and nothing is reported; the end saves the settings file as always.
TEST(SettingsBootstrap, OtherFilesAreLoadedAndSavedAsBefore)
{
    struct TCase {
        const char* Name;
        const char* Content;  // nullptr: no file
        int Entries;
    };
    const TCase cases[] = {
        {"loads", "[RIMA1.0.0.0]\r\n[CONNECTION]\r\nBindPort=1;\"4711\";;0\r\n", 1},
        {"empty", "", 0},
        {"missing", nullptr, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir("zel-boot");
        if (c.Content)
            dir.Write("ZEL.ini", c.Content);

        SettingsBootstrapStart(dir / "ZEL.ini");
        EXPECT_EQ(RegIni->EntryCount(), c.Entries);
        EXPECT_EQ(SettingsFileNotice(), "");
        SettingsBootstrapEnd();

        EXPECT_EQ(dir.Names(), std::vector<std::string>{"ZEL.ini"});
        const std::string saved = ReadFile(dir / "ZEL.ini");
        EXPECT_TRUE(IsFreshSettings(saved)) << saved;
        EXPECT_EQ(saved.find("BindPort=") != std::string::npos, c.Entries == 1) << saved;
    }
}
