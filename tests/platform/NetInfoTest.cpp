// The broadcast address of an interface entry: what the system reports, and what an
// address added without a broadcast address of its own gets.
#include "platform/NetInfo.h"
#include "tests/common/NetSandbox.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zel;

namespace {

uint32_t Addr(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

}  // namespace

TEST(NetInfo, InterfaceBroadcastFromFlagsAndReport)
{
    const unsigned bc = IFF_UP | IFF_BROADCAST;
    struct TCase {
        const char* Name;
        unsigned Flags;
        const char* Address;
        const char* Mask;
        const char* Reported;
        const char* Broadcast;
    };
    const TCase cases[] = {
        {"reported", bc, "10.63.4.2", "255.255.255.0", "10.63.4.255", "10.63.4.255"},
        {"reported, not all-ones", bc, "10.63.8.2", "255.255.255.224", "10.63.8.0", "10.63.8.0"},
        {"reported as the own address", bc, "10.63.4.2", "255.255.255.0", "10.63.4.2", "10.63.4.255"},
        {"own address, /23", bc, "192.168.5.20", "255.255.254.0", "192.168.5.20", "192.168.5.255"},
        {"own address, /27", bc, "172.20.1.70", "255.255.255.224", "172.20.1.70", "172.20.1.95"},
        {"none reported", bc, "10.63.4.2", "255.255.255.0", "0.0.0.0", "10.63.4.255"},
        {"no broadcast flag", IFF_UP, "10.63.4.2", "255.255.255.0", "10.63.4.2", "10.63.4.255"},
        {"own address, /31: no network range", bc, "10.1.1.0", "255.255.255.254", "10.1.1.0", "0.0.0.0"},
        {"own address, /32", bc, "10.1.1.1", "255.255.255.255", "10.1.1.1", "0.0.0.0"},
        {"loopback", IFF_UP | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"point-to-point: the peer is no broadcast", IFF_UP | IFF_POINTOPOINT, "10.9.9.1", "255.255.255.0", "0.0.0.0",
         "0.0.0.0"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IPv4Text(InterfaceBroadcast(c.Flags, Addr(c.Address), Addr(c.Mask), Addr(c.Reported))), c.Broadcast)
            << c.Name;
    }
}

// Addresses added with "ip addr add A/P dev X", as network scripts write them: the kernel
// keeps no broadcast address, and the interface entry has the network's all-ones address.
TEST(NetInterfaceBroadcast, AddressesAddedWithoutABroadcastAddress)
{
    struct TCase {
        const char* Address;
        const char* Broadcast;
    };
    const TCase cases[] = {
        {"10.63.4.2/24", "10.63.4.255"},
        {"192.168.44.7/23", "192.168.45.255"},
        {"172.20.1.70/27", "172.20.1.95"},
        {"10.1.1.1/32", "0.0.0.0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Address);
        zeltest::TNetPair pair({c.Address}, {"10.200.0.1/24"}, zeltest::TBroadcastSetting::None);
        pair.Local().Run([&] {
            const TIPv4Address first = FirstLocalIPv4();
            EXPECT_EQ(IPv4Text(first.Address), pair.LocalIP());
            EXPECT_EQ(IPv4Text(first.Broadcast), c.Broadcast);
        });
    }
}

// The servers' name workers look names up at the same time.
TEST(NetInfo, ReverseLookupsFromManyThreadsAtOnce)
{
    const std::string local = zel::ReverseLookup("127.0.0.1");
    EXPECT_FALSE(local.empty());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (zel::ReverseLookup("127.0.0.1") != local || !zel::ReverseLookup("127.0.0.256").empty())
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
