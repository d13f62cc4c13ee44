// System and user information: OS kinds, environment expansion, error texts, processors.
#include "foundation/BIXUserSys.h"
#include "platform/CpuId.h"
#include "tests/foundation/LogBookFixture.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <stdexcept>

using namespace zel;
using namespace zeltest;

TEST(BIXUserSys, OsKindsOfTheWindowsFamilies)
{
    struct Case {
        uint32_t platformId, major, minor, build;
        uint8_t kind;
        const char* name;
    };
    // Within one major and minor version the build chooses the kind: with platform 1 and version
    // 4.0, build 950 gives kind 2 and build 1111 gives kind 3. Combinations that match nothing
    // give kind 0, named "UNKNOWN".
    const Case cases[] = {
        {2, 5, 0, 2195, 12, "WinNt5x"},  {2, 5, 1, 2600, 16, "WINXP"},   {2, 5, 2, 3790, 16, "WINXP"},
        {2, 6, 0, 6000, 17, "VISTA"},    {2, 6, 3, 9600, 17, "VISTA"},   {2, 10, 0, 19045, 13, "WinNtxx"},
        {2, 3, 51, 1057, 9, "WINNT351"}, {2, 3, 10, 528, 8, "WinNtOld"}, {2, 4, 0, 1381, 10, "WINNT40"},
        {2, 4, 1, 0, 11, "WINNT4x"},     {1, 4, 0, 950, 2, "WIN95"},     {1, 4, 0, 1111, 3, "WIN95OSR2"},
        {1, 4, 10, 1998, 5, "WIN98"},    {1, 4, 10, 2222, 6, "Win98se"}, {1, 4, 90, 3000, 7, "WinMil"},
        {1, 4, 91, 0, 4, "Win9xNew"},    {1, 5, 0, 0, 4, "Win9xNew"},    {1, 3, 95, 0, 0, "UNKNOWN"},
        {0, 3, 11, 0, 0, "UNKNOWN"},     {7, 6, 1, 0, 0, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        TOsVersion v;
        v.Platform = OsPlatformOf(c.platformId);
        v.Kind = OsKindOf(v.Platform, c.major, c.minor, c.build);
        EXPECT_EQ(v.Kind, c.kind) << c.platformId << " " << c.major << "." << c.minor << " " << c.build;
        EXPECT_EQ(GetOsName(v), c.name);
    }
    // A kind without a name is shown as its decimal number.
    TOsVersion odd;
    odd.Kind = 200;
    EXPECT_EQ(GetOsName(odd), "200");
}

TEST(BIXUserSys, ThisSystemIsOfKindUnknownWithTheKernelsNumbers)
{
    TOsVersion v;
    GetOsVersionInfo(v);
    // The expected numbers come from the kernel release text read as three numbers. A missing part
    // stays 0 because each is set to 0 before sscanf.
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    EXPECT_EQ(v.Platform, 0);
    EXPECT_EQ(v.Kind, 0);
    EXPECT_EQ(GetOsName(v), "UNKNOWN");
    EXPECT_EQ(v.Major, major);
    EXPECT_EQ(v.Minor, minor);
    EXPECT_EQ(v.Build, patch);
    // The whole release text, not only its numbers, serves as the service pack text.
    EXPECT_EQ(GetOsServicePack(), u.release);
    EXPECT_FALSE(IsNT());
}

TEST(BIXUserSys, UserAndFolders)
{
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(GetLoginUserName(), pw->pw_name);
    // Only the root user is checked; for others IsAdmin is not tested.
    if (geteuid() == 0) {
        EXPECT_TRUE(IsAdmin());
    }
    // XDG_CONFIG_HOME wins when set. Once it is unset, the folder is HOME with "/.config" added.
    TEnvOverride xdg("XDG_CONFIG_HOME", "/srv/cfg");
    EXPECT_EQ(GetAppDataDir(), "/srv/cfg");
    TEnvOverride noXdg("XDG_CONFIG_HOME", nullptr);
    TEnvOverride home("HOME", "/home/someone");
    EXPECT_EQ(GetAppDataDir(), "/home/someone/.config");
}

TEST(BIXUserSys, ExpandEnvVars)
{
    // TEMP and TMP are unset so that %temp% has to fall back to TMPDIR.
    TEnvOverride temp("TEMP", nullptr);
    TEnvOverride tmp("TMP", nullptr);
    TEnvOverride tmpdir("TMPDIR", "/var/tmp/zel");
    TEnvOverride inner("ZEL_T_INNER", "/data");
    TEnvOverride outer("ZEL_T_OUTER", "%zel_t_inner%/logs");
    TEnvOverride self("ZEL_T_SELF", "%ZEL_T_SELF%%ZEL_T_SELF%");
    struct Case {
        const char* text;
        bool repeat;
        const char* expanded;
    };
    // Names match regardless of letter case. Without repeat only one round runs, so ZEL_T_OUTER's
    // own reference stays; with repeat it expands to /data. Unknown names and a lone '%' stay as
    // written.
    const Case cases[] = {
        {"%temp%/LOGBOOK.txt", true, "/var/tmp/zel/LOGBOOK.txt"},
        {"%Tmp%", false, "/var/tmp/zel"},
        {"%Zel_T_Inner%/x", false, "/data/x"},
        {"%ZEL_T_OUTER%", false, "%zel_t_inner%/logs"},
        {"%ZEL_T_OUTER%", true, "/data/logs"},
        {"%NOSUCHVAR%", true, "%NOSUCHVAR%"},
        {"100%", true, "100%"},
        {"%NOSUCHVAR%ZEL_T_INNER%", false, "%NOSUCHVAR/data"},  // a closing '%' may open the next
        {"no references", true, "no references"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandEnvVars(c.text, c.repeat), c.expanded) << c.text;
    // A value that keeps bringing itself in stops after a bounded number of rounds.
    EXPECT_NE(ExpandEnvVars("%ZEL_T_SELF%", true).find("%ZEL_T_SELF%"), std::string::npos);

    // With TMPDIR unset as well, %TEMP% falls back to /tmp.
    TEnvOverride noTmpdir("TMPDIR", nullptr);
    EXPECT_EQ(ExpandEnvVars("%TEMP%", false), "/tmp");
    // A TEMP that is set is used ahead of the fallback, found through a name in lower case.
    TEnvOverride upper("TEMP", "/t1");
    EXPECT_EQ(ExpandEnvVars("%temp%", false), "/t1");
}

TEST(BIXUserSys, SysErrorText)
{
    // Code 2 gives the system's text; a code with no text names the code in hex. A code with the
    // top bit set raises out_of_range.
    EXPECT_EQ(SysErrorText(2), "No such file or directory");
    EXPECT_EQ(SysErrorText(0x7FFFFFF0), "Could not find a description for error # 7FFFFFF0");
    EXPECT_THROW(SysErrorText(0x80000000u), std::out_of_range);
}

TEST(BIXUserSys, ProcessorNamesAndSerialText)
{
    // Unknown combinations give the empty text; known names can end in a blank.
    EXPECT_EQ(GetProcessorName(0, 6, 10), "Pentium III Model A ");
    EXPECT_EQ(GetProcessorName(0, 5, 2), "Pentium ");
    EXPECT_EQ(GetProcessorName(1, 5, 3), "Intel 486 OverDrive");
    EXPECT_EQ(GetProcessorName(0, 6, 7), "");
    EXPECT_EQ(GetProcessorName(3, 15, 15), "");
    // The three 32-bit values become six groups of four upper-case hex digits joined by dashes.
    EXPECT_EQ(ProcessorSerialText(0x00000686, 0x12345678, 0x9ABCDEF0), "0000-0686-1234-5678-9ABC-DEF0");
}

TEST(BIXUserSys, ProcessorInfoOfTheFirstAndOfAMissingProcessor)
{
    TProcessorInfo info;
    GetProcessorInfo(0, info);
    // Without CPUID only the marker text can be checked.
    if (!CpuIdAvailable()) {
        EXPECT_EQ(info.IdText, "NOTDEFINED");
        return;
    }
    ASSERT_TRUE(info.Valid);
    EXPECT_TRUE(info.HasCpuId);
    EXPECT_EQ(info.Index, 0);
    const TCpuIdRegs leaf1 = CpuIdLeaf(1);
    // Family, model and stepping are bits 8 to 11, 4 to 7 and 0 to 3 of leaf 1's EAX; the serial
    // flag is bit 17 of EDX.
    EXPECT_EQ(info.Family, (leaf1.Eax >> 8) & 15);
    EXPECT_EQ(info.Model, (leaf1.Eax >> 4) & 15);
    EXPECT_EQ(info.Stepping, leaf1.Eax & 15);
    EXPECT_EQ(info.SerialFlag17, ((leaf1.Edx >> 17) & 1) != 0);
    EXPECT_EQ(info.Vendor.size(), 12u);
    // 17 characters are three dash-joined groups of four hex digits; 29 are six.
    EXPECT_TRUE(info.IdText.size() == 17 || info.IdText.size() == 29) << info.IdText;
    for (char c : info.IdText)
        EXPECT_TRUE(c == '-' || (std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c))) << info.IdText;

    TProcessorInfo none;
    // Valid is set first so the test can see GetProcessorInfo clear it for a processor that does
    // not exist.
    none.Valid = true;
    GetProcessorInfo(255, none);  // beyond this machine's processors
    EXPECT_FALSE(none.Valid);
    EXPECT_TRUE(none.IdText.empty());
    EXPECT_EQ(none.Reg1, 0u);
}
