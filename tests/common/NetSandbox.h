// Test networks. Every test process leaves the machine's network at start: it moves into a
// private network namespace (loopback up) with its own mount of /sys, so nothing a test
// starts can reach the machine's own interfaces. On first use of Network() a second
// namespace, the peer, is made and joined to this one by a veth pair:
//   this namespace: zv0 192.168.77.1/24     peer namespace: zv1 192.168.77.2/24
// A test that needs a network of another shape (a /25, a /16, more addresses) lays out a
// TNetPair: two namespaces of its own, joined by a veth pair, gone with the object.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zeltest {

constexpr const char* LOCAL_IP = "192.168.77.1";
constexpr const char* PEER_IP = "192.168.77.2";
constexpr const char* BROADCAST_IP = "192.168.77.255";
constexpr const char* LOCAL_IF = "zv0";
constexpr const char* PEER_IF = "zv1";

// Called by the test main before anything else runs; false when the process could not
// leave the machine's network (the test run must then stop).
bool EnterPrivateNetwork();

// A network namespace held by a descriptor; threads enter it to make sockets there.
class TNetNamespace {
public:
    // A new namespace with its loopback up.
    TNetNamespace();
    ~TNetNamespace();
    TNetNamespace(const TNetNamespace&) = delete;
    TNetNamespace& operator=(const TNetNamespace&) = delete;

    int Fd() const { return FFd; }
    // A path that names this namespace for `ip ... netns PATH`.
    std::string Path() const;
    // Runs fn on a thread inside this namespace and waits for it. Threads and processes
    // that fn starts stay in the namespace.
    void Run(const std::function<void()>& fn) const;

private:
    int FFd = -1;
};

// The veth pair and the peer namespace, made once per process.
struct TTestNetwork {
    TNetNamespace* Peer;
};
TTestNetwork& Network();

// How TNetPair adds its addresses: with the network's all-ones address as their broadcast
// address ("brd +"), or without any, as hand-written network scripts often do.
enum class TBroadcastSetting { AllOnes, None };

// Two namespaces of their own, "local" and "peer", joined by a veth pair. Addresses are
// given with their prefix length ("192.168.78.1/25"); the first of each side is its main
// address, further ones are added to the same interface in order. Both ends are up when the
// constructor returns. Raises std::runtime_error when the layout cannot be made.
class TNetPair {
public:
    TNetPair(const std::vector<std::string>& localAddresses, const std::vector<std::string>& peerAddresses,
             TBroadcastSetting broadcast = TBroadcastSetting::AllOnes);
    TNetPair(const TNetPair&) = delete;
    TNetPair& operator=(const TNetPair&) = delete;

    const TNetNamespace& Local() const { return FLocal; }
    const TNetNamespace& Peer() const { return FPeer; }
    // The main addresses without their prefix length.
    std::string LocalIP() const;
    std::string PeerIP() const;

private:
    TNetNamespace FLocal;
    TNetNamespace FPeer;
    std::string FLocalIP;
    std::string FPeerIP;
};

// Runs a command (no shell) and returns its exit code; output goes to the test's log.
int RunCommand(const std::vector<std::string>& argv);
// Runs a command and returns what it printed on standard output.
std::string CommandOutput(const std::vector<std::string>& argv);

// Sets the link state of an interface of the calling thread's namespace.
bool SetLinkUp(const std::string& ifname, bool up);

}  // namespace zeltest
