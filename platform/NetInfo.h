// Facts about the local network stack: local addresses, presence of a network, host names,
// lookups and the services file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// One IPv4 address of an interface that is up. Addresses are four octets in address order
// (network byte order).
struct TIPv4Address {
    uint32_t Address = 0;
    uint32_t Netmask = 0;
    // The directed broadcast address of the address's network (InterfaceBroadcast); 0 when
    // there is none (loopback, point-to-point links).
    uint32_t Broadcast = 0;
    bool Loopback = false;
};

// Whether a network of this mask has a network address and an all-ones address of its own
// (more than two addresses; point-to-point links have neither).
bool HasNetworkRange(uint32_t netmask);

// The directed broadcast address of an interface address, from the interface's flags
// (IFF_*), the address, its netmask and the broadcast address the system reports for it
// (0 when none). The reported one counts only on a broadcast interface and only when it is
// not the address itself, which is what the system reports for an address added without a
// broadcast address; otherwise the network's all-ones address, or 0 for a network without
// one. Loopback and point-to-point links keep a reported one only with the broadcast flag.
uint32_t InterfaceBroadcast(unsigned flags, uint32_t address, uint32_t netmask, uint32_t reported);

// The IPv4 addresses of the interfaces that are up: non-loopback interfaces first, loopback
// last, each group in the order the kernel lists them; 127.0.0.1 alone when there is none.
std::vector<TIPv4Address> GetIPv4Addresses();

// The same addresses in dotted form.
std::vector<std::string> GetLocalAddressList();

// "The first local address": the first entry of that list.
TIPv4Address FirstLocalIPv4();
std::string FirstLocalAddress();

// True when at least one interface (loopback included) is up.
bool IsNetworkUp();

std::string GetHostNameText();

// Looks a host name (or dotted address) up; the first address found, in text form
// (IPv4 dotted, IPv6 in its usual form). False when the lookup fails.
bool LookupHost(const std::string& name, std::string& address);

// The host name of an address, or empty when it has none.
std::string ReverseLookup(const std::string& address);

// True for a dotted IPv4 address of four decimal octets (0-255).
bool IsIPv4Text(const std::string& text);

// Dotted address to the four octets in address order, and back.
bool ParseIPv4(const std::string& text, uint8_t octets[4]);
std::string FormatIPv4(const uint8_t octets[4]);
// An address in network byte order as dotted text.
std::string IPv4Text(uint32_t address);

struct TServiceEntry {
    int Port;                        // host byte order
    std::string Protocol;            // "tcp", "udp", ...
    std::vector<std::string> Names;  // official name first, then the aliases
};

// The entries of the services file (/etc/services), in file order (empty when it cannot be read).
std::vector<TServiceEntry> GetServiceEntries();

}  // namespace zel
