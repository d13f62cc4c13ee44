/*
 * Answers questions about the machine and the user from POSIX calls: uname for the version, the
 * user and group databases for the name and the administrator test, and the environment for the
 * configuration folder. strerror_r supplies the error texts, and a pthread with an affinity mask
 * runs code on one processor.
 */
#include "platform/System.h"

#include "platform/EnvExpand.h"

#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace zel {

TSystemVersion QuerySystemVersion()
{
    TSystemVersion v;
    utsname u{};
    if (::uname(&u) != 0)
        return v;
    v.ServicePack = u.release;
    unsigned major = 0, minor = 0, patch = 0;
    // Fields that do not parse stay 0; "6.8.0-45-generic" gives 6, 8 and 0, and "6.1-rc" gives 6,
    // 1 and 0.
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    v.Major = major;
    v.Minor = minor;
    v.Build = patch;
    return v;
}

std::string LoginUserName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, so a fixed size is used instead.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

namespace {

bool GroupId(const char* name, gid_t& gid)
{
    std::vector<char> buffer(16384);
    group gr{};
    group* found = nullptr;
    if (::getgrnam_r(name, &gr, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid = found->gr_gid;
    return true;
}

}  // namespace

bool UserIsAdministrator()
{
    if (::geteuid() == 0)
        return true;
    // A first call with size 0 only counts the supplementary groups.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    // If the second call fails, only the effective group is tested.
    if (count > 0 && ::getgroups(count, groups.data()) < 0)
        groups.clear();
    // The effective group need not be among the supplementary groups, so it is added.
    groups.push_back(::getegid());
    for (const char* name : {"sudo", "wheel"}) {
        gid_t admin;
        if (!GroupId(name, admin))
            continue;
        for (gid_t g : groups)
            if (g == admin)
                return true;
    }
    return false;
}

std::string WindowsFolder()
{
    return "/etc";
}

std::string SystemFolder()
{
    return "/usr/lib";
}

std::string AppDataFolder()
{
    // Only an absolute XDG_CONFIG_HOME is used; a relative one falls through to HOME.
    if (const char* xdg = ::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (const char* home = ::getenv("HOME"); home && *home)
        return std::string(home) + "/.config";
    // With neither variable set, the result is rooted at "/".
    return "/.config";
}

std::string ErrnoMessage(int code)
{
    char buffer[1024];
    // The GNU form: returns the text, which may live in the buffer or in static storage.
    const char* message = ::strerror_r(code, buffer, sizeof buffer);
    return message ? message : "Unknown error " + std::to_string(code);
}

bool SystemErrorText(int code, std::string& text)
{
    std::string message = ErrnoMessage(code);
    // This is a prefix test: a code with no text, such as 9999, yields "Unknown error 9999" and
    // returns false.
    if (message.rfind("Unknown error", 0) == 0)
        return false;
    text = std::move(message);
    return true;
}

namespace {

struct TPinnedCall {
    const std::function<void()>* Body;
};

void* PinnedTrampoline(void* arg)
{
    (*static_cast<TPinnedCall*>(arg)->Body)();
    return nullptr;
}

}  // namespace

bool RunOnProcessor(unsigned index, const std::function<void()>& body)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // CPU_ISSET may not be asked about an index at or beyond CPU_SETSIZE, so that case is rejected
    // first.
    if (index >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(index, &allowed))
        return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(index, &one);
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        return false;
    // The thread starts already restricted to the processor, so all of body runs there.
    bool ok = ::pthread_attr_setaffinity_np(&attr, sizeof one, &one) == 0;
    pthread_t thread{};
    // call and body live on this stack; the join below keeps them alive until the thread ends.
    TPinnedCall call{&body};
    ok = ok && ::pthread_create(&thread, &attr, &PinnedTrampoline, &call) == 0;
    ::pthread_attr_destroy(&attr);
    if (!ok)
        return false;
    ::pthread_join(thread, nullptr);
    return true;
}

}  // namespace zel
