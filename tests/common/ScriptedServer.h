// A scripted stand-in for a server on the command channel: it greets each client, serves
// each on a thread of its own, answers every command line with what its script returns,
// and records what the clients sent.
#pragma once

#include "platform/Fd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

// In an answer: send what came before, pause 100 ms, go on.
const std::string SCRIPT_PAUSE = "\x7F<pause>\x7F";

class TScriptedServer {
public:
    // The answer to a command line (without CR LF; a login line's block is read before);
    // count is the line's number among all lines of all sessions so far, from 1.
    using TScript = std::function<std::string(const std::string& line, int count)>;

    // Greets like the real server and answers like one whose heartbeat cycle is 300 s.
    TScriptedServer();
    // Greets with nothing and answers by the script (for a request engine of its own).
    explicit TScriptedServer(TScript script);
    // Listens on the address (port 0: the system picks one), greets with the bytes given.
    TScriptedServer(std::string greeting, TScript script, const std::string& ip = "127.0.0.1", int port = 0);
    ~TScriptedServer();

    int Port() const { return FPort; }
    // The command lines of every session so far.
    std::vector<std::string> Lines() const;
    // The raw bytes every session has received so far (login blocks included).
    std::string Received() const;
    // Connections accepted so far, refused ones included.
    int Connections() const { return FConnections.load(); }
    // Served sessions that the client ended.
    int Closed() const { return FClosed.load(); }
    // The next count connections are closed at once, unserved (failed attempts).
    void Refuse(int count) { FRefuse.store(count); }
    // Every further connection is closed at once.
    void RefuseAll() { Refuse(1 << 30); }
    // Ends the sessions being served, from the server's side.
    void CloseClients();

    // What a server that knows the commands answers to the line; with a cycle of 0 it
    // leaves the cycle request unanswered.
    static std::string Answer(const std::string& line, uint32_t cycle);

private:
    struct TSession {
        int Fd = -1;
        bool EndedByServer = false;
        std::thread Thread;
    };
    void Run();
    void Serve(TSession& session, int fd);

    std::string FGreeting;
    TScript FScript;
    zel::TFd FListen;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRefuse{0};
    std::atomic<int> FConnections{0};
    std::atomic<int> FClosed{0};
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    std::string FReceived;
    std::list<TSession> FSessions;  // only the listener thread adds, only the destructor joins
    std::thread FThread;
};

}  // namespace zeltest
