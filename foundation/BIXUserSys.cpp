/*
 * Gathers facts about the running system: OS version and kind, the user, special folders, expanded
 * environment text, CPUID data of a chosen processor and system error texts. GetOsVersionInfo
 * turns the queried version into a platform code with OsPlatformOf and a kind code with OsKindOf,
 * and GetOsName looks the kind up in OS_NAMES. GetProcessorInfo runs ReadCpuId on the chosen
 * processor, which decodes leaf 1 and, when a serial flag is set, leaf 3. Several functions hand
 * straight on to a platform call.
 */
#include "foundation/BIXUserSys.h"

#include "foundation/BIXString.h"
#include "include/KoraOsKinds.h"
#include "platform/CpuId.h"
#include "platform/EnvExpand.h"
#include "platform/System.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zel {

namespace {

// The names of the OS kinds, by code.
constexpr const char* OS_NAMES[] = {"UNKNOWN", "WIN31",   "WIN95",    "WIN95OSR2", "Win9xNew", "WIN98",
                                    "Win98se", "WinMil",  "WinNtOld", "WINNT351",  "WINNT40",  "WINNT4x",
                                    "WinNt5x", "WinNtxx", "WINME",    "WIN2000",   "WINXP",    "VISTA"};
// One name per kind code from 0 to KORA_OS_VISTA, so GetOsName can index the table by kind.
static_assert(std::size(OS_NAMES) == KORA_OS_VISTA + 1);

// A value whose expansion keeps bringing in references ends here.
constexpr int MAX_EXPAND_ROUNDS = 32;
constexpr size_t MAX_EXPAND_LENGTH = 32767;

std::string Hex8(uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", v);
    return buffer;
}

}  // namespace

// OsKindOf reads code 2 with the Win9x kinds and code 3 with the NT kinds; every other code gives
// KORA_OS_UNKNOWN there.
uint8_t OsPlatformOf(uint32_t platformId)
{
    switch (platformId) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 0;
    }
}

// Version 4.10 on code 2 gives WIN98 up to build 2000 and WIN98SE above; on code 3, 5.0 gives
// WINNT5X, any other 5.x WINXP, 6.x VISTA and 7 or more WINNTXX.
uint8_t OsKindOf(uint8_t platform, uint32_t major, uint32_t minor, uint32_t build)
{
    if (platform == 2) {
        if (major < 4)
            return KORA_OS_UNKNOWN;
        if (major > 4)
            return KORA_OS_WIN9XNEW;
        if (minor < 10)
            return build <= 1000 ? KORA_OS_WIN95 : KORA_OS_WIN95OSR2;
        if (minor == 10)
            return build <= 2000 ? KORA_OS_WIN98 : KORA_OS_WIN98SE;
        return minor <= 90 ? KORA_OS_WINMIL : KORA_OS_WIN9XNEW;
    }
    if (platform == 3) {
        if (major < 4)
            return minor == 51 ? KORA_OS_WINNT351 : KORA_OS_WINNTOLD;
        if (major == 4)
            return minor == 0 ? KORA_OS_WINNT40 : KORA_OS_WINNT4X;
        if (major == 5)
            return minor == 0 ? KORA_OS_WINNT5X : KORA_OS_WINXP;
        return major == 6 ? KORA_OS_VISTA : KORA_OS_WINNTXX;
    }
    return KORA_OS_UNKNOWN;
}

void GetOsVersionInfo(TOsVersion& version)
{
    version = TOsVersion();
    const TSystemVersion sys = QuerySystemVersion();
    version.Platform = OsPlatformOf(sys.PlatformId);
    version.Major = sys.Major;
    version.Minor = sys.Minor;
    // On code 2 only the low 16 bits of the build count, and these are what OsKindOf compares with
    // its build limits.
    version.Build = version.Platform == 2 ? (sys.Build & 0xFFFF) : sys.Build;
    version.Kind = OsKindOf(version.Platform, version.Major, version.Minor, version.Build);
}

std::string GetOsName(const TOsVersion& version)
{
    // A kind outside the table prints as its number, such as "40".
    if (version.Kind < std::size(OS_NAMES))
        return OS_NAMES[version.Kind];
    return std::to_string(version.Kind);
}

std::string GetOsServicePack()
{
    return QuerySystemVersion().ServicePack;
}

bool IsNT()
{
    TOsVersion v;
    GetOsVersionInfo(v);
    return v.Platform == 3;
}

bool IsAdmin()
{
    return UserIsAdministrator();
}

std::string ExpandEnvVars(std::string_view text, bool repeat)
{
    std::string result = ExpandEnvironment(text);
    if (!repeat)
        return result;
    // Each round expands only the first %NAME% left in the result and replaces all its copies; a
    // reference that stays unchanged ends the loop even if later ones could expand, as do the
    // round limit or a result longer than MAX_EXPAND_LENGTH.
    for (int round = 0;
         round < MAX_EXPAND_ROUNDS && result.size() <= MAX_EXPAND_LENGTH && result.find('%') != std::string::npos;
         ++round) {
        // Token 2 with '%' as separator is the text after the first '%': in "a%X%b" it is X.
        const std::string reference = "%" + GetToken('%', result, 2, false) + "%";
        const std::string expanded = ExpandEnvironment(reference);
        if (expanded == reference)
            break;
        ReplaceAll(reference, expanded, result, 1);
    }
    return result;
}

std::string GetLoginUserName()
{
    return LoginUserName();
}

std::string GetWindowsDir()
{
    return WindowsFolder();
}

std::string GetSystemDir()
{
    return SystemFolder();
}

std::string GetAppDataDir()
{
    return AppDataFolder();
}

std::string GetProcessorName(uint32_t cpuType, uint32_t family, uint32_t model)
{
    struct TEntry {
        uint32_t Type, Family, Model;
        const char* Name;
    };
    static constexpr TEntry CPU_NAMES[] = {
        {0, 5, 1, "Pentium "},
        {0, 5, 2, "Pentium "},
        {0, 5, 4, "Pentium MMX "},
        {0, 6, 1, "Pentium Pro "},
        {0, 6, 3, "Pentium II Model 3 "},
        {0, 6, 5, "Pentium II Model 5 "},
        {0, 6, 6, "Pentium Celeron Model 6 "},
        {0, 6, 8, "Pentium III Model 8 "},
        {0, 6, 10, "Pentium III Model A "},
        {0, 6, 11, "Pentium III Mobile "},
        {0, 15, 0, "Pentium IV Xeon "},
        {0, 15, 1, "Pentium IV "},
        {0, 15, 2, "Pentium IV Mobile "},
        {1, 5, 1, "Pentium OverDrive"},
        {1, 5, 2, "Pentium OverDrive"},
        {1, 5, 3, "Intel 486 OverDrive"},
        {1, 5, 4, "Pentium MMX OverDrive"},
        {1, 6, 3, "Pentium II OverDrive"},
    };
    for (const TEntry& e : CPU_NAMES)
        if (e.Type == cpuType && e.Family == family && e.Model == model)
            return e.Name;
    return {};
}

bool IsCpuIdAvailable()
{
    return CpuIdAvailable();
}

std::string GetCpuVendor()
{
    // The 12 vendor bytes of leaf 0 come in EBX, EDX, ECX order; anything after a NUL is cut off.
    const TCpuIdRegs r = CpuIdLeaf(0);
    char vendor[12];
    std::memcpy(vendor, &r.Ebx, 4);
    std::memcpy(vendor + 4, &r.Edx, 4);
    std::memcpy(vendor + 8, &r.Ecx, 4);
    std::string text(vendor, 12);
    return text.substr(0, text.find('\0'));
}

std::string ProcessorSerialText(uint32_t signature, uint32_t edx3, uint32_t ecx3)
{
    std::string text = Hex8(signature) + "-" + Hex8(edx3) + "-" + Hex8(ecx3);
    // The three 8-digit groups joined by '-' make 26 characters; inserting at 0-based 22, 13 and
    // 4, highest first so no insert moves a later spot, splits every group into two groups of
    // four.
    for (size_t position : {23u, 14u, 5u})
        text.insert(position - 1, 1, '-');
    return text;
}

void ReadCpuId(TProcessorInfo& info)
{
    info.HasCpuId = IsCpuIdAvailable();
    if (!info.HasCpuId) {
        info.IdText = "NOTDEFINED";
    } else {
        const TCpuIdRegs leaf1 = CpuIdLeaf(1);
        info.Reg1 = leaf1.Eax;
        info.Reg2 = leaf1.Ebx;
        info.Reg3 = leaf1.Ecx;
        info.Reg4 = leaf1.Edx;
        const uint32_t signature = leaf1.Eax;
        const uint32_t features = leaf1.Edx;
        info.IdText = Hex8(features) + "-" + Hex8(signature);
        // Leaf 1 EAX holds stepping in bits 0-3, model in 4-7, family in 8-11 and type in 12-13:
        // signature 0x683 gives family 6, model 8, stepping 3 and the name "Pentium III Model 8 ".
        info.CpuType = (signature >> 12) & 3;
        info.Family = (signature >> 8) & 15;
        info.Model = (signature >> 4) & 15;
        info.Stepping = signature & 15;
        info.Name = GetProcessorName(info.CpuType, info.Family, info.Model);
        info.SerialFlag18 = (features >> 18) & 1;
        info.SerialFlag17 = (features >> 17) & 1;
        // With either flag set the Reg fields are overwritten with the signature and the leaf 3
        // values, and IdText takes the grouped serial form instead of features-signature.
        if (info.SerialFlag18 || info.SerialFlag17) {
            info.Reg4 = 0;
            info.Reg3 = signature;
            const TCpuIdRegs leaf3 = CpuIdLeaf(3);
            info.Reg2 = leaf3.Edx;
            info.Reg1 = leaf3.Ecx;
            info.IdText = ProcessorSerialText(signature, leaf3.Edx, leaf3.Ecx);
        }
        info.Vendor = GetCpuVendor();
    }
    // Valid is set even without CPUID, with IdText then reading NOTDEFINED.
    info.Valid = true;
}

void GetProcessorInfo(uint8_t index, TProcessorInfo& info)
{
    info = TProcessorInfo();
    // Reading into a local leaves info at its fresh default when RunOnProcessor fails; ReadCpuId
    // sets no Index, so it is added after the copy.
    TProcessorInfo read;
    if (!RunOnProcessor(index, [&read] { ReadCpuId(read); }))
        return;
    info = read;
    info.Index = index;
}

std::string SysErrorText(uint32_t code)
{
    // Codes from 0x80000000 up raise std::out_of_range before the int cast; an unknown code's
    // message shows it in hex, so 1234 gives "# 4D2".
    if (code >= 0x80000000u)
        throw std::out_of_range("Range check error");
    std::string text;
    if (SystemErrorText(static_cast<int>(code), text))
        return text;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Could not find a description for error # %X", code);
    return buffer;
}

}  // namespace zel
