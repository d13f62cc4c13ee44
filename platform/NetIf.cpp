/*
 * Builds the interface table from the sysfs folders under root. ListNames gives the entries,
 * ReadRow turns each folder with an ifindex into a TIfRow from its attribute files, and
 * ReadInterfaceTable sorts the rows by index. Row lookup, counting and the adapter list each read
 * the whole table again. An attribute that cannot be read leaves its field at zero, and counters
 * keep only their low 32 bits.
 */
#include "platform/NetIf.h"

#include <dirent.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace zel {

namespace {

// The first line of a sysfs attribute; false when it cannot be read (some attributes,
// such as the speed of a link without carrier, refuse to be read).
bool ReadLine(const std::string& path, std::string& text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    // An empty attribute fails getline at end of file: it answers true with empty text, while a
    // stream error answers false.
    if (!std::getline(in, text)) {
        text.clear();
        return !in.bad() && in.eof();
    }
    return true;
}

// base 16 is used for flags. Empty text, text with no digits and overflow (errno ERANGE) are
// refused, and so is a leading '-', which strtoull would otherwise negate into a huge value.
bool ReadNumber(const std::string& path, uint64_t& value, int base = 10)
{
    std::string text;
    if (!ReadLine(path, text) || text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || text[0] == '-')
        return false;
    value = v;
    return true;
}

// Keeps the low 32 bits, so a counter at 2^32 + 5 reads as 5 and wraps like a 32-bit counter.
uint32_t Cut32(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

uint64_t NumberOr0(const std::string& path)
{
    uint64_t v = 0;
    return ReadNumber(path, v) ? v : 0;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Maps the ARP hardware type to an interface type. An Ethernet type counts as wireless when the
// folder has a wireless or phy80211 entry. An unreadable type gives 0.
uint32_t InterfaceType(const std::string& dir)
{
    uint64_t arp = 0;
    if (!ReadNumber(dir + "/type", arp))
        return 0;
    switch (arp) {
    case ARPHRD_ETHER:
        return Exists(dir + "/wireless") || Exists(dir + "/phy80211") ? IF_TYPE_WIRELESS : IF_TYPE_ETHERNET;
    case ARPHRD_LOOPBACK: return IF_TYPE_LOOPBACK;
    case ARPHRD_PPP: return IF_TYPE_PPP;
    case ARPHRD_ATM: return IF_TYPE_ATM;
    case ARPHRD_IEEE1394: return IF_TYPE_IEEE1394;
    case ARPHRD_INFINIBAND: return IF_TYPE_INFINIBAND;
    case ARPHRD_IEEE802_TR: return IF_TYPE_TOKEN_RING;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP: return IF_TYPE_WIRELESS;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823:  // ip6gre, not named in the C library headers
    case ARPHRD_NONE: return IF_TYPE_TUNNEL;
    default: return IF_TYPE_OTHER;
    }
}

// Parses "aa:bb:cc" text two hex digits at a time, stepping 3 characters per byte. It stops at
// addr_len bytes, at IF_MAX_PHYS_ADDR, or at the first pair that is not two hex digits. For
// example, "00:1a:2b" with addr_len 3 gives bytes at positions 0, 3 and 6, and PhysAddrLen 3.
void ReadAddress(const std::string& dir, TIfRow& row)
{
    uint64_t len = 0;
    std::string text;
    if (!ReadNumber(dir + "/addr_len", len) || !ReadLine(dir + "/address", text))
        return;
    const size_t want = std::min<uint64_t>(len, IF_MAX_PHYS_ADDR);
    size_t n = 0;
    size_t pos = 0;
    while (n < want && pos + 2 <= text.size()) {
        char* end = nullptr;
        const std::string pair = text.substr(pos, 2);
        const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            break;
        row.PhysAddr[n++] = static_cast<uint8_t>(b);
        pos += 3;  // two digits and the ':'
    }
    row.PhysAddrLen = static_cast<uint32_t>(n);
}

// An interface that is administratively down is non-operational whatever operstate says. States
// not matched below, such as an empty one, also give non-operational.
uint32_t OperStatus(const std::string& dir, uint64_t flags)
{
    if (!(flags & IFF_UP))
        return IF_OPER_NON_OPERATIONAL;
    std::string state;
    ReadLine(dir + "/operstate", state);
    if (state == "up")
        return IF_OPER_OPERATIONAL;
    if (state == "dormant")
        return IF_OPER_CONNECTING;
    if (state == "down" || state == "lowerlayerdown")
        return IF_OPER_DISCONNECTED;
    // Drivers that do not report a state (loopback among them): the carrier decides.
    if (state == "unknown") {
        uint64_t carrier = 0;
        return ReadNumber(dir + "/carrier", carrier) && carrier == 1 ? IF_OPER_OPERATIONAL : IF_OPER_DISCONNECTED;
    }
    return IF_OPER_NON_OPERATIONAL;
}

// The row is cleared only once ifindex has been read, so a folder that is not an interface leaves
// the caller's row as it was.
bool ReadRow(const std::string& root, const std::string& name, TIfRow& row)
{
    const std::string dir = root + "/" + name;
    uint64_t index = 0;
    if (!ReadNumber(dir + "/ifindex", index))
        return false;  // not an interface (bonding_masters and the like)
    row = TIfRow{};
    row.Index = Cut32(index);
    row.Name = name;

    std::string descr;
    if (!ReadLine(dir + "/ifalias", descr) || descr.empty())
        descr = name;
    // The text is cut to IF_MAX_DESCR - 1 characters and copied into a zeroed array, so a
    // terminator always follows. DescrLen counts it: "eth0" gives 5.
    descr.resize(std::min(descr.size(), IF_MAX_DESCR - 1));
    std::copy(descr.begin(), descr.end(), row.Descr.begin());
    row.DescrLen = static_cast<uint32_t>(descr.size() + 1);

    row.Type = InterfaceType(dir);
    row.Mtu = Cut32(NumberOr0(dir + "/mtu"));
    std::string speed;
    // Speed is in Mb/s. Unreadable text or a value of -1 or 0 leaves 0, and 10000 Mb/s (10^10 b/s)
    // is clamped to 0xFFFFFFFF.
    if (ReadLine(dir + "/speed", speed)) {
        const long long mbps = std::atoll(speed.c_str());
        if (mbps > 0)
            row.Speed = static_cast<uint32_t>(
                std::min<unsigned long long>(static_cast<unsigned long long>(mbps) * 1000000ULL, 0xFFFFFFFFULL));
    }
    ReadAddress(dir, row);

    uint64_t flags = 0;
    // sysfs writes flags as hex ("0x1003"), which base 16 accepts. Unreadable flags stay 0, which
    // gives admin down and non-operational.
    ReadNumber(dir + "/flags", flags, 16);
    row.AdminStatus = (flags & IFF_UP) ? IF_ADMIN_UP : IF_ADMIN_DOWN;
    row.OperStatus = OperStatus(dir, flags);

    const std::string stats = dir + "/statistics/";
    const uint64_t rxPackets = NumberOr0(stats + "rx_packets");
    const uint64_t multicast = NumberOr0(stats + "multicast");
    row.InOctets = Cut32(NumberOr0(stats + "rx_bytes"));
    // Incoming unicast is received packets minus multicast, floored at 0. Multicast is reported as
    // the non-unicast count, while outgoing packets are not split.
    row.InUcastPkts = Cut32(rxPackets >= multicast ? rxPackets - multicast : 0);
    row.InNUcastPkts = Cut32(multicast);
    row.InDiscards = Cut32(NumberOr0(stats + "rx_dropped"));
    row.InErrors = Cut32(NumberOr0(stats + "rx_errors"));
    row.OutOctets = Cut32(NumberOr0(stats + "tx_bytes"));
    row.OutUcastPkts = Cut32(NumberOr0(stats + "tx_packets"));
    row.OutDiscards = Cut32(NumberOr0(stats + "tx_dropped"));
    row.OutErrors = Cut32(NumberOr0(stats + "tx_errors"));
    return true;
}

// The interface names under root; false with errno set when the folder cannot be read.
bool ListNames(const std::string& root, std::vector<std::string>& names)
{
    // Names are appended; entries starting with '.' are skipped.
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return false;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

// EIO is returned when the folder cannot be listed yet errno is 0. Folders that do not make a row
// are dropped without error.
int ReadInterfaceTable(std::vector<TIfRow>& rows, const std::string& root)
{
    rows.clear();
    std::vector<std::string> names;
    if (!ListNames(root, names))
        return errno ? errno : EIO;
    for (const std::string& name : names) {
        TIfRow row;
        if (ReadRow(root, name, row))
            rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const TIfRow& a, const TIfRow& b) { return a.Index < b.Index; });
    return 0;
}

// row.Index is the input. On ENODEV or a read error, row is left untouched.
int ReadInterfaceRow(TIfRow& row, const std::string& root)
{
    std::vector<TIfRow> rows;
    const int rc = ReadInterfaceTable(rows, root);
    if (rc != 0)
        return rc;
    for (TIfRow& r : rows) {
        if (r.Index == row.Index) {
            row = std::move(r);
            return 0;
        }
    }
    return ENODEV;
}

// A failed read counts as 0 interfaces.
uint32_t CountInterfaces(const std::string& root)
{
    std::vector<TIfRow> rows;
    ReadInterfaceTable(rows, root);
    return static_cast<uint32_t>(rows.size());
}

// Only interfaces whose folder has a device entry are listed. Files that are missing leave their
// strings empty.
std::vector<TNetAdapterDevice> ReadNetAdapterDevices(const std::string& root)
{
    std::vector<TNetAdapterDevice> result;
    std::vector<TIfRow> rows;
    ReadInterfaceTable(rows, root);
    for (const TIfRow& row : rows) {
        const std::string dev = root + "/" + row.Name + "/device";
        if (!Exists(dev))
            continue;
        TNetAdapterDevice d;
        d.Interface = row.Name;
        ReadLine(dev + "/vendor", d.Vendor);
        ReadLine(dev + "/device", d.Device);
        ReadLine(dev + "/modalias", d.Modalias);
        char link[4096];
        // readlink does not terminate the text, so its length n is used, and the driver name is
        // the last part of the link target.
        const ssize_t n = ::readlink((dev + "/driver").c_str(), link, sizeof link - 1);
        if (n > 0) {
            const std::string target(link, static_cast<size_t>(n));
            const size_t slash = target.rfind('/');
            d.Driver = slash == std::string::npos ? target : target.substr(slash + 1);
        }
        std::ifstream uevent(dev + "/uevent");
        std::string line;
        // uevent lines are split at their first '=' into key and value; lines without '=' are
        // skipped.
        while (std::getline(uevent, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                d.Uevent.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        result.push_back(std::move(d));
    }
    return result;
}

}  // namespace zel
