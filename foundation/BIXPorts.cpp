#include "foundation/BIXPorts.h"

#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"

#include <cerrno>
#include <map>
#include <new>

namespace zel {

namespace {

struct TPortLists {
    std::vector<std::string> Com;
    std::vector<std::string> ComEnum;
    std::vector<std::string> Lpt;
    std::map<std::string, std::string> Devices;  // port name -> device file
};

// The library's end step runs after the static objects are gone, so the lists live in
// storage that is never destroyed; the end step only empties them.
TPortLists& Lists()
{
    alignas(TPortLists) static unsigned char storage[sizeof(TPortLists)];
    static TPortLists* lists = ::new (storage) TPortLists();
    return *lists;
}

// Opens each entry's port as its only user and records in fields 2 and 3 of the entry's
// value whether that worked, and why not.
void TestList(std::vector<std::string>& list, const std::map<std::string, std::string>& devices)
{
    for (std::string& entry : list) {
        const size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
        const auto device = devices.find(name);
        const int rc = device == devices.end() ? ENOENT : ProbeSerialDevice(device->second);
        SetToken(';', value, rc == 0 ? "\"YES\"" : "\"NO\"", 2, true);
        SetToken(';', value, rc == 0 ? std::string() : SysErrorText(static_cast<uint32_t>(rc)), 3, true);
        entry = name + "=" + value;
    }
}

}  // namespace

const std::vector<std::string>& ComPortList()
{
    return Lists().Com;
}

const std::vector<std::string>& ComEnumPortList()
{
    return Lists().ComEnum;
}

const std::vector<std::string>& LptPortList()
{
    return Lists().Lpt;
}

void FillPortLists(const TSerialRoots& roots)
{
    TPortLists& lists = Lists();
    lists.Com.clear();
    lists.ComEnum.clear();
    lists.Devices.clear();
    int number = 0;
    for (const TSerialDevice& dev : FindSerialDevices(roots)) {
        const std::string name = "COM" + std::to_string(++number);
        lists.Devices[name] = dev.Path;
        lists.Com.push_back(name + "=\"" + dev.Path + "\"");
    }
    TestList(lists.Com, lists.Devices);
    TestList(lists.ComEnum, lists.Devices);
    lists.Lpt.clear();
    TestList(lists.Lpt, lists.Devices);
}

void FreePortLists()
{
    // Assigning empty lists gives the memory back; clear() would keep the vectors' buffers.
    Lists() = TPortLists();
}

}  // namespace zel
