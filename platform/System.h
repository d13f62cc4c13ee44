// The machine and the user: the running system's version, the user name, the administrator
// test, the system folders, system error texts and running code on one chosen processor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zel {

// The platform id a version query reports for a system outside the Windows families.
constexpr uint32_t PLATFORM_ID_NONE = 0xFFFFFFFF;

struct TSystemVersion {
    uint32_t PlatformId = PLATFORM_ID_NONE;
    uint32_t Major = 0;  // the kernel's major, minor and patch numbers
    uint32_t Minor = 0;
    uint32_t Build = 0;
    std::string ServicePack;  // the kernel's full release text
};

TSystemVersion QuerySystemVersion();

// The name of the effective user; empty when the user database has no entry for it.
std::string LoginUserName();

// Effective uid 0, or membership of the group "sudo" or "wheel".
bool UserIsAdministrator();

// The system's configuration folder, its library folder and the user's configuration folder
// (XDG_CONFIG_HOME, else ~/.config); none is created, none ends with "/".
std::string WindowsFolder();
std::string SystemFolder();
std::string AppDataFolder();

// The C library's text for an error number ("Unknown error <n>" when it knows none).
std::string ErrnoMessage(int code);
// The system's text for an error number; false when the system knows no text for it.
bool SystemErrorText(int code, std::string& text);

// Runs body on a thread pinned to processor index and waits for its end. False (body not
// run) when that processor is not available to this process or no thread could start.
bool RunOnProcessor(unsigned index, const std::function<void()>& body);

}  // namespace zel
