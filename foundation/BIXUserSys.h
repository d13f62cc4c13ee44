// The machine and the user: the OS kind with its name, the administrator test, the user
// name, environment expansion, system folders, system error texts and processor details.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

struct TOsVersion {
    uint8_t Platform = 0;  // 0 none of these, 1 Win32s, 2 the 9x family, 3 the NT family
    uint8_t Kind = 0;      // OS kind code (GetOsName gives its name)
    uint32_t Major = 0;
    uint32_t Minor = 0;
    uint32_t Build = 0;
};

void GetOsVersionInfo(TOsVersion& version);
std::string GetOsName(const TOsVersion& version);
// The platform and kind that a system version (platform id, numbers) maps to.
uint8_t OsPlatformOf(uint32_t platformId);
uint8_t OsKindOf(uint8_t platform, uint32_t major, uint32_t minor, uint32_t build);
// The running system's service-pack text (here: the kernel's release).
std::string GetOsServicePack();

bool IsNT();
bool IsAdmin();

// Expands %NAME% references; with repeat, references that values brought in are resolved
// too, up to the first one that cannot be.
std::string ExpandEnvVars(std::string_view text, bool repeat);

std::string GetLoginUserName();
std::string GetWindowsDir();
std::string GetSystemDir();
std::string GetAppDataDir();

struct TProcessorInfo {
    bool Valid = false;
    uint8_t Index = 0;
    bool HasCpuId = false;
    uint32_t Reg1 = 0, Reg2 = 0, Reg3 = 0, Reg4 = 0;
    std::string IdText;  // at most 40 characters
    uint32_t CpuType = 0;
    uint32_t Family = 0;
    uint32_t Model = 0;
    uint32_t Stepping = 0;
    std::string Name;    // at most 30 characters
    std::string Vendor;  // at most 12 characters
    bool SerialFlag18 = false;
    bool SerialFlag17 = false;
};

// Reads processor index's details on a thread pinned to it; the record stays zero when
// there is no such processor.
void GetProcessorInfo(uint8_t index, TProcessorInfo& info);
// Inner steps, on the calling thread's processor.
void ReadCpuId(TProcessorInfo& info);
bool IsCpuIdAvailable();
std::string GetCpuVendor();
std::string GetProcessorName(uint32_t cpuType, uint32_t family, uint32_t model);
// The serial-number identification text: six groups of four hex digits.
std::string ProcessorSerialText(uint32_t signature, uint32_t edx3, uint32_t ecx3);

// The operating system's text for an error code; raises std::out_of_range for 2^31 and above.
std::string SysErrorText(uint32_t code);

}  // namespace zel
