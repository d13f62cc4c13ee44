// The machine's network interfaces as an interface table: one row per interface of this
// network namespace, read from /sys/class/net. A value the kernel does not give is 0 or empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// Interface types (the standard interface-type numbers).
constexpr uint32_t IF_TYPE_OTHER = 1;
constexpr uint32_t IF_TYPE_ETHERNET = 6;
constexpr uint32_t IF_TYPE_TOKEN_RING = 9;
constexpr uint32_t IF_TYPE_PPP = 23;
constexpr uint32_t IF_TYPE_LOOPBACK = 24;
constexpr uint32_t IF_TYPE_ATM = 37;
constexpr uint32_t IF_TYPE_WIRELESS = 71;
constexpr uint32_t IF_TYPE_TUNNEL = 131;
constexpr uint32_t IF_TYPE_IEEE1394 = 144;
constexpr uint32_t IF_TYPE_INFINIBAND = 199;

// Administrative status: up when the interface is switched on.
constexpr uint32_t IF_ADMIN_UP = 1;
constexpr uint32_t IF_ADMIN_DOWN = 2;

// Operational status.
constexpr uint32_t IF_OPER_NON_OPERATIONAL = 0;
constexpr uint32_t IF_OPER_DISCONNECTED = 2;
constexpr uint32_t IF_OPER_CONNECTING = 3;
constexpr uint32_t IF_OPER_OPERATIONAL = 5;

constexpr size_t IF_MAX_PHYS_ADDR = 8;
constexpr size_t IF_MAX_DESCR = 256;

// One interface. Counters are the kernel's 64-bit counters cut to 32 bits (they wrap).
// Linux counts received packets and multicasts, not unicasts and broadcasts: the received
// multicasts are the non-unicast packets and the rest the unicast ones; sent packets all
// count as unicast. LastChange, InUnknownProtos and OutQLen are not known here and stay 0.
struct TIfRow {
    uint32_t Index = 0;
    std::string Name;                           // the interface name
    std::array<uint8_t, IF_MAX_DESCR> Descr{};  // alias when set, else the name; NUL-ended
    uint32_t DescrLen = 0;                      // text length + 1
    uint32_t Type = 0;
    uint32_t Mtu = 0;
    uint32_t Speed = 0;  // bit/s, at most 0xFFFFFFFF; 0 when unknown
    uint32_t PhysAddrLen = 0;
    std::array<uint8_t, IF_MAX_PHYS_ADDR> PhysAddr{};
    uint32_t AdminStatus = 0;
    uint32_t OperStatus = 0;
    uint32_t LastChange = 0;
    uint32_t InOctets = 0;
    uint32_t InUcastPkts = 0;
    uint32_t InNUcastPkts = 0;
    uint32_t InDiscards = 0;
    uint32_t InErrors = 0;
    uint32_t InUnknownProtos = 0;
    uint32_t OutOctets = 0;
    uint32_t OutUcastPkts = 0;
    uint32_t OutNUcastPkts = 0;
    uint32_t OutDiscards = 0;
    uint32_t OutErrors = 0;
    uint32_t OutQLen = 0;
};

constexpr const char* SYS_CLASS_NET = "/sys/class/net";

// All interfaces, sorted by index. Returns 0, or the errno when the table cannot be read
// (the rows are then empty).
int ReadInterfaceTable(std::vector<TIfRow>& rows, const std::string& root = SYS_CLASS_NET);
// The row of the interface with row.Index. Returns 0, or ENODEV when there is none.
int ReadInterfaceRow(TIfRow& row, const std::string& root = SYS_CLASS_NET);
// The number of interfaces (loopback included).
uint32_t CountInterfaces(const std::string& root = SYS_CLASS_NET);

// The hardware behind a network interface: the attributes of its sysfs device.
struct TNetAdapterDevice {
    std::string Interface;  // the interface the device serves
    std::string Vendor;     // "0x8086"; empty when the bus gives none
    std::string Device;     // "0x100e"
    std::string Driver;     // the driver's name
    std::string Modalias;
    std::vector<std::pair<std::string, std::string>> Uevent;  // KEY=VALUE lines in order
};

// The adapters of the interfaces that have a device behind them, in interface-index order.
std::vector<TNetAdapterDevice> ReadNetAdapterDevices(const std::string& root = SYS_CLASS_NET);

}  // namespace zel
