#include "platform/SerialDevices.h"

#include "platform/Fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>

namespace zel {

namespace {

// The number of a name made of the prefix and decimal digits, or -1.
long PortNumber(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name.size() - prefix.size() > 6)
        return -1;
    long n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// A UART placeholder that the kernel keeps without hardware shows the port type 0.
bool HasHardware(const std::string& sysDir)
{
    struct stat st {};
    if (::stat((sysDir + "/device").c_str(), &st) != 0)
        return false;
    std::ifstream type(sysDir + "/type");
    int portType = -1;
    if (type && (type >> portType) && portType == 0)
        return false;
    return true;
}

bool IsCharDevice(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

std::vector<TSerialDevice> FindSerialDevices(const TSerialRoots& roots)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(roots.Sys.c_str())) {
        while (const dirent* e = ::readdir(dir))
            names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    std::vector<TSerialDevice> result;
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        std::vector<std::pair<long, std::string>> family;
        for (const std::string& name : names) {
            const long n = PortNumber(name, prefix);
            if (n >= 0 && HasHardware(roots.Sys + "/" + name) && IsCharDevice(roots.Dev + "/" + name))
                family.emplace_back(n, name);
        }
        std::sort(family.begin(), family.end());
        for (const auto& [n, name] : family)
            result.push_back({name, roots.Dev + "/" + name});
    }
    return result;
}

int ProbeSerialDevice(const std::string& path)
{
    // Non-blocking, so a port without carrier cannot hold the open.
    TFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid())
        return errno;
    // A privileged open passes another program's exclusive mode; it still counts as taken.
    int exclusive = 0;
    if (::ioctl(fd.Get(), TIOCGEXCL, &exclusive) == 0 && exclusive)
        return EBUSY;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? EBUSY : errno;
    if (::ioctl(fd.Get(), TIOCEXCL) != 0)
        return errno;
    ::ioctl(fd.Get(), TIOCNXCL);
    return 0;
}

}  // namespace zel
