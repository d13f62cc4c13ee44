/*
 * Reads the local IPv4 configuration through getifaddrs, converts dotted IPv4 text, and wraps the
 * resolver and services-database calls. GetIPv4Addresses is the common source:
 * GetLocalAddressList, FirstLocalIPv4 and FirstLocalAddress rebuild its list on every call, and
 * InterfaceBroadcast with HasNetworkRange decide each entry's broadcast address. ParseIPv4,
 * FormatIPv4 and IPv4Text keep octets in address order, so a uint32_t address stays in network
 * byte order throughout.
 */
#include "platform/NetInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace zel {

namespace {

// Null or non-IPv4 addresses give 0; any other result keeps network byte order.
uint32_t SockAddress(const sockaddr* address)
{
    if (!address || address->sa_family != AF_INET)
        return 0;
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
}

TIPv4Address LoopbackAddress()
{
    TIPv4Address loopback;
    loopback.Address = htonl(INADDR_LOOPBACK);
    loopback.Netmask = htonl(IN_CLASSA_NET);
    loopback.Loopback = true;
    return loopback;
}

}  // namespace

bool HasNetworkRange(uint32_t netmask)
{
    // ~netmask is the host part; after ntohl a /24 mask gives 255 (true), while a /31 gives 1 and
    // a /32 gives 0 (both false).
    return ntohl(~netmask) > 1;
}

uint32_t InterfaceBroadcast(unsigned flags, uint32_t address, uint32_t netmask, uint32_t reported)
{
    const uint32_t allOnes = HasNetworkRange(netmask) ? (address | ~netmask) : 0;
    if (flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) {
        if (!(flags & IFF_BROADCAST))
            return 0;
        return reported != 0 ? reported : allOnes;
    }
    // A reported address equal to the interface address is ignored in favour of the all-ones
    // address.
    if ((flags & IFF_BROADCAST) && reported != 0 && reported != address)
        return reported;
    return allOnes;
}

std::vector<TIPv4Address> GetIPv4Addresses()
{
    std::vector<TIPv4Address> regular;
    std::vector<TIPv4Address> loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* it = list; it; it = it->ifa_next) {
            if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
                continue;
            TIPv4Address entry;
            entry.Address = SockAddress(it->ifa_addr);
            entry.Netmask = SockAddress(it->ifa_netmask);
            // The broadcast slot is shared with the peer address of point-to-point links.
            const uint32_t reported = (it->ifa_flags & IFF_BROADCAST) ? SockAddress(it->ifa_broadaddr) : 0;
            entry.Broadcast = InterfaceBroadcast(it->ifa_flags, entry.Address, entry.Netmask, reported);
            entry.Loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
            (entry.Loopback ? loopback : regular).push_back(entry);
        }
        freeifaddrs(list);
    }
    // Loopback entries go after all others; the fallback below keeps the list non-empty.
    regular.insert(regular.end(), loopback.begin(), loopback.end());
    if (regular.empty())
        regular.push_back(LoopbackAddress());
    return regular;
}

std::vector<std::string> GetLocalAddressList()
{
    std::vector<std::string> texts;
    for (const TIPv4Address& entry : GetIPv4Addresses())
        texts.push_back(IPv4Text(entry.Address));
    return texts;
}

TIPv4Address FirstLocalIPv4()
{
    return GetIPv4Addresses().front();
}

std::string FirstLocalAddress()
{
    return IPv4Text(FirstLocalIPv4().Address);
}

bool IsNetworkUp()
{
    bool up = false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        // Entries of any address family count; the loop ends at the first one with IFF_UP, and a
        // failing getifaddrs answers false.
        for (ifaddrs* it = list; it && !up; it = it->ifa_next)
            up = (it->ifa_flags & IFF_UP) != 0;
        freeifaddrs(list);
    }
    return up;
}

std::string GetHostNameText()
{
    char name[256] = {};
    // One byte less than the zeroed buffer is passed, so the last byte stays NUL even when the
    // name is cut.
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

bool LookupHost(const std::string& name, std::string& address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    char text[INET6_ADDRSTRLEN] = {};
    bool ok = false;
    // Only the first result is used; another family leaves ok false and address unchanged.
    if (result->ai_family == AF_INET) {
        ok = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
    } else if (result->ai_family == AF_INET6) {
        ok = inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(result->ai_addr)->sin6_addr, text, sizeof text);
    }
    freeaddrinfo(result);
    if (ok)
        address = text;
    return ok;
}

std::string ReverseLookup(const std::string& address)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // Only dotted IPv4 text is accepted; anything else, IPv6 included, gives an empty name.
    if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1)
        return std::string();
#ifdef __SANITIZE_THREAD__
    // The system's resolver grows shared tables under locks of its own that the race
    // detector cannot see; under it, one reverse lookup at a time in the process.
    static std::mutex lookups;
    std::lock_guard lock(lookups);
#endif
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the call fail instead of returning numeric text when the address has no
    // name.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return std::string();
    return host;
}

bool ParseIPv4(const std::string& text, uint8_t octets[4])
{
    int part = 0;
    int value = -1;
    int digits = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            // More than three digits fail even when the value fits: "001" passes, "0001" does not.
            if (++digits > 3)
                return false;
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else if (c == '.') {
            // value < 0 means no digit since the last dot, so "1..2.3" and a trailing dot fail.
            if (value < 0 || value > 255 || part > 3)
                return false;
            octets[part++] = static_cast<uint8_t>(value);
            value = -1;
            digits = 0;
        } else {
            return false;
        }
    }
    return part == 4;
}

bool IsIPv4Text(const std::string& text)
{
    uint8_t octets[4];
    return ParseIPv4(text, octets);
}

std::string FormatIPv4(const uint8_t octets[4])
{
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' + std::to_string(octets[2]) + '.'
           + std::to_string(octets[3]);
}

std::string IPv4Text(uint32_t address)
{
    uint8_t octets[4];
    // memcpy keeps memory order, which for a network-order value is address order on any host.
    std::memcpy(octets, &address, sizeof octets);
    return FormatIPv4(octets);
}

std::vector<TServiceEntry> GetServiceEntries()
{
    // getservent walks a process-wide cursor.
    static std::mutex cursorLock;
    std::lock_guard lock(cursorLock);
    std::vector<TServiceEntry> entries;
    // setservent rewinds the shared cursor to the start; the mutex keeps callers from interleaving
    // on it until endservent closes it.
    setservent(0);
    while (servent* s = getservent()) {
        TServiceEntry e;
        // s_port holds the port in network byte order.
        e.Port = ntohs(static_cast<uint16_t>(s->s_port));
        e.Protocol = s->s_proto ? s->s_proto : "";
        e.Names.emplace_back(s->s_name ? s->s_name : "");
        for (char** alias = s->s_aliases; alias && *alias; ++alias)
            e.Names.emplace_back(*alias);
        entries.push_back(std::move(e));
    }
    endservent();
    return entries;
}

}  // namespace zel
