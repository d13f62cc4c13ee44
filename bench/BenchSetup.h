// What the wire benchmark and the soak share: the network namespaces and limits they run
// in, and the server under measurement, started in the peer namespace (the server object of
// libKORA.so in kora_server_host, or the reference server kora_ref_server, which reports
// the same lines).
#pragma once

#include "tests/common/KoraHost.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zeltest {
class TNetNamespace;
}

namespace zelbench {

enum class EServerKind { Kora, Reference, ReferenceNoList };

const char* ServerName(EServerKind kind);
// "kora", "ref" or "ref-nolist".
bool ParseServerKind(const std::string& text, EServerKind& kind);

// Leaves the machine's network (a private namespace with loopback, plus the peer namespace
// joined by a veth pair: this side 192.168.77.1, the server's side 192.168.77.2), widens the
// local port range of this side and raises the descriptor limits, as far as the system lets
// it, so that the servers it starts may hold `descriptors` each. False with a reason when
// the namespaces cannot be made.
bool PrepareBench(int descriptors, std::string& error);

// The descriptor limit in force (the servers inherit it): one process's table holds no
// descriptor numbered at or above it. The load threads keep tables of their own.
int64_t DescriptorLimit();

// Starts the server in the peer namespace at port `port` with the heartbeat cycle given and
// waits until it reports its start; null with a reason when it does not start.
std::unique_ptr<zeltest::THostProcess> StartServer(EServerKind kind, uint16_t port, uint32_t cycleMs,
                                                   std::string& error);

// Index of the first line at or after `from` that reports a client list of `lines` lines
// with `users` users, waiting up to timeoutMs; -1 when none came.
int WaitList(const zeltest::THostProcess& server, int lines, int users, uint32_t timeoutMs, size_t from);

// Lines of the server's output from `from` on that begin with prefix.
int CountLines(const zeltest::THostProcess& server, const std::string& prefix, size_t from = 0);

// Asks the server for its client count; -1 when it does not answer.
int AskCount(zeltest::THostProcess& server);

// The kernel's drop counters of a namespace (this one when ns is null): UDP datagrams
// dropped for want of room, connections dropped at a full accept queue, SYN cookies sent.
std::string KernelDropCounters(const zeltest::TNetNamespace* ns);

// "load average 3.64 3.82 3.00 on 8 processors"
std::string MachineLoad();

// How many more threads the system's process-id space takes before it is full.
int64_t ThreadHeadroom();

}  // namespace zelbench
