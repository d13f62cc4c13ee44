/*
 * Builds isolated test networks from Linux network namespaces, veth pairs and spawned `ip`
 * commands. EnterPrivateNetwork moves the still single-threaded process into fresh network and
 * mount namespaces. TNetNamespace makes a namespace on a throwaway thread and keeps it alive only
 * through an open descriptor; Run enters it on another fresh thread. Network() and TNetPair create
 * each veth pair in the caller's namespace. PlaceEnd then moves an end out by its /proc path and
 * configures it from inside through Run. Commands run with posix_spawnp, so they inherit the
 * namespace of the thread that spawns them.
 */
#include "tests/common/NetSandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zeltest {

bool SetLinkUp(const std::string& ifname, bool up)
{
    // The datagram socket only serves as a handle for the interface ioctls. The flags are read
    // first so that the write changes IFF_UP alone and keeps every other flag.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq req{};
    // Copying at most IFNAMSIZ - 1 bytes leaves the last byte zero from the value-initialisation,
    // so the name is always terminated; longer names are cut short.
    std::strncpy(req.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        if (up)
            req.ifr_flags |= IFF_UP;
        else
            req.ifr_flags &= ~IFF_UP;
        ok = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(s);
    return ok;
}

bool EnterPrivateNetwork()
{
    // unshare changes only the calling thread, and threads started later copy its namespaces, so
    // this must run before the process has other threads. The network namespace must be new before
    // sysfs is mounted below.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::perror("unshare(CLONE_NEWNET | CLONE_NEWNS)");
        return false;
    }
    // A private mount of /sys shows this namespace's interfaces under /sys/class/net.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::perror("mount /sys");
        return false;
    }
    // Loopback starts down in a new namespace.
    return SetLinkUp("lo", true);
}

TNetNamespace::TNetNamespace()
{
    // The namespace is made on a separate thread so the constructing thread keeps its own
    // namespace. The open descriptor keeps the namespace alive after that thread ends. If unshare
    // fails, FFd stays -1 and the constructor throws after the join.
    std::thread maker([this] {
        if (::unshare(CLONE_NEWNET) != 0)
            return;
        SetLinkUp("lo", true);
        FFd = ::open("/proc/thread-self/ns/net", O_RDONLY);
    });
    maker.join();
    if (FFd < 0)
        throw std::runtime_error("cannot create a network namespace");
}

TNetNamespace::~TNetNamespace()
{
    if (FFd >= 0)
        ::close(FFd);
}

std::string TNetNamespace::Path() const
{
    // A separate `ip` process cannot use this process's descriptor number, but it can open it
    // through /proc/<pid>/fd. The path stays valid only while this object keeps FFd open.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(FFd);
}

void TNetNamespace::Run(const std::function<void()>& fn) const
{
    std::exception_ptr failure;
    // setns runs on a fresh thread so the caller's namespace never changes. Both a setns failure
    // and any exception from fn travel in failure and are rethrown on the caller's thread after
    // the join.
    std::thread runner([&] {
        if (::setns(FFd, CLONE_NEWNET) != 0) {
            failure = std::make_exception_ptr(std::runtime_error("setns failed"));
            return;
        }
        try {
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    runner.join();
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// The pointers refer into argv's strings, which outlive the call. posix_spawnp searches PATH for
// argv[0]. The result is -1 when the spawn fails.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A command killed by a signal reports 128 plus the signal, e.g. SIGKILL (9) gives 137. A
    // waitpid failure other than EINTR gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int RunCommand(const std::vector<std::string>& argv)
{
    // With no file actions the child keeps the test's standard output and error.
    const pid_t pid = Spawn(argv, nullptr);
    return pid < 0 ? -1 : WaitExit(pid);
}

std::string CommandOutput(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    // Both pipe ends are close-on-exec; the dup2 in the child clears that flag on the new
    // descriptor 1, so only stdout carries the write end into the command.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const pid_t pid = Spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // Reading to end-of-file before reaping keeps a child with large output from blocking on a
    // full pipe. EINTR retries; end-of-file or any other error stops. The exit code is discarded.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (pid >= 0)
        WaitExit(pid);
    return out;
}

namespace {

// The message joins the words with spaces, e.g. {"ip", "link", "set", "zv0", "up"} gives "test
// network setup failed: ip link set zv0 up".
void MustRun(const std::vector<std::string>& argv)
{
    if (RunCommand(argv) != 0) {
        std::string command;
        for (const std::string& word : argv)
            command += (command.empty() ? "" : " ") + word;
        throw std::runtime_error("test network setup failed: " + command);
    }
}

// The interface is running (its link has carrier), asked from the calling thread's namespace.
bool LinkRunning(const std::string& ifname)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    // IFF_RUNNING reports operational carrier, not only the administrative up flag that SetLinkUp
    // sets.
    const bool running = ::ioctl(s, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_RUNNING);
    ::close(s);
    return running;
}

// Gives an end of a veth pair (made in this process's namespace) to ns, with its addresses,
// and brings it up.
void PlaceEnd(const std::string& ifname, const TNetNamespace& ns, const std::vector<std::string>& addresses,
              TBroadcastSetting broadcast = TBroadcastSetting::AllOnes)
{
    MustRun({"ip", "link", "set", ifname, "netns", ns.Path()});
    ns.Run([&] {
        for (const std::string& address : addresses) {
            if (broadcast == TBroadcastSetting::AllOnes)
                MustRun({"ip", "addr", "add", address, "brd", "+", "dev", ifname});
            else
                MustRun({"ip", "addr", "add", address, "dev", ifname});
        }
        MustRun({"ip", "link", "set", ifname, "up"});
    });
}

// Waits (bounded) until the interface of ns has carrier, so the first datagram is not lost.
void AwaitCarrier(const std::string& ifname, const TNetNamespace* ns)
{
    auto wait = [&] {
        // At most 200 checks 10 ms apart, about 2 s. Running out of checks raises no error.
        for (int i = 0; i < 200 && !LinkRunning(ifname); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    if (ns)
        ns->Run(wait);
    else
        wait();
}

std::string WithoutPrefix(const std::string& address)
{
    return address.substr(0, address.find('/'));
}

}  // namespace

TTestNetwork& Network()
{
    static std::once_flag once;
    static TTestNetwork network{};
    static std::unique_ptr<TNetNamespace> peer;
    // Concurrent first callers wait until the setup ends. The local end is addressed and brought
    // up here before the peer end is moved and configured; carrier is awaited last.
    std::call_once(once, [] {
        peer = std::make_unique<TNetNamespace>();
        MustRun({"ip", "link", "add", LOCAL_IF, "type", "veth", "peer", "name", PEER_IF});
        MustRun({"ip", "addr", "add", std::string(LOCAL_IP) + "/24", "brd", "+", "dev", LOCAL_IF});
        MustRun({"ip", "link", "set", LOCAL_IF, "up"});
        PlaceEnd(PEER_IF, *peer, {std::string(PEER_IP) + "/24"});
        AwaitCarrier(LOCAL_IF, nullptr);
        // Peer points into the static unique_ptr, which lives until the process exits.
        network.Peer = peer.get();
    });
    return network;
}

TNetPair::TNetPair(const std::vector<std::string>& localAddresses, const std::vector<std::string>& peerAddresses,
                   TBroadcastSetting broadcast)
{
    // Checked before anything is made, so no link is left behind.
    if (localAddresses.empty() || peerAddresses.empty())
        throw std::runtime_error("a network pair needs an address on each side");
    // Both ends are made here and then handed over, so the names only need to differ from
    // those of other pairs of this process.
    static std::atomic<int> pairs{0};
    // The counter gives zp0a/zp0b, then zp1a/zp1b, and so on, so pairs made from concurrent tests
    // get distinct names.
    const std::string name = "zp" + std::to_string(pairs++);
    const std::string localIf = name + "a";
    const std::string peerIf = name + "b";
    MustRun({"ip", "link", "add", localIf, "type", "veth", "peer", "name", peerIf});
    PlaceEnd(localIf, FLocal, localAddresses, broadcast);
    PlaceEnd(peerIf, FPeer, peerAddresses, broadcast);
    // Carrier is checked from inside FLocal, where the local end now lives.
    AwaitCarrier(localIf, &FLocal);
    FLocalIP = WithoutPrefix(localAddresses.front());
    FPeerIP = WithoutPrefix(peerAddresses.front());
}

std::string TNetPair::LocalIP() const
{
    return FLocalIP;
}

std::string TNetPair::PeerIP() const
{
    return FPeerIP;
}

}  // namespace zeltest
