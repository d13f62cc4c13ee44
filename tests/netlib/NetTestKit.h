// Helpers of the network library's tests: a raw TCP peer that speaks bytes, a recording
// event sink, a scripted server for the request engine, and process resource counts.
#pragma once

#include "platform/ComBase.h"
#include "platform/WideString.h"

#include "include/KORA_TLB.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeltest {

// A TCP listener on 127.0.0.1 with a port the system picks; port gets its number.
int ListenOnLoopback(int& port);
// The same on the given address; with port 0 the system picks one.
int ListenOn(const std::string& ip, int& port);
// Takes the next whole command line (and a login line's block) from received bytes.
bool TakeCommandLine(std::string& pending, std::string& line);

// Polls the condition until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Open descriptors and threads of this process, or of another one.
int OpenFdCount(int pid = 0);
int ThreadCount();
// CPU time (user and system) a process has used, in milliseconds.
int64_t ProcessCpuMs(int pid);

// A plain blocking TCP client that reads and writes raw bytes.
class TRawPeer {
public:
    TRawPeer() = default;
    TRawPeer(const TRawPeer&) = delete;
    TRawPeer& operator=(const TRawPeer&) = delete;
    ~TRawPeer();

    // receiveBuffer, when not 0, is set before the connect (a peer that reads slowly).
    bool Connect(const std::string& ip, int port, int receiveBuffer = 0);
    void Send(const std::string& bytes);
    // Sends unit after unit without waiting, until the other side has taken nothing for
    // stallMs or maxBytes have gone; the bytes sent.
    size_t SendUntilStalled(const std::string& unit, int stallMs, size_t maxBytes);
    // Exactly n bytes, or what arrived until the time-out or the close.
    std::string Read(size_t n, int timeoutMs = 3000);
    // Everything until the text has arrived (included), or until the time-out or the close.
    std::string ReadUntil(const std::string& text, int timeoutMs = 3000);
    std::string ReadLine(int timeoutMs = 3000);
    // True when the peer closed the connection within the time (after any data left).
    bool WaitClosed(int timeoutMs = 3000);
    // Nothing arrives within the time.
    bool Silent(int timeoutMs = 100);
    int LocalPort() const;
    void Close();
    // Closes with a reset.
    void Abort();

private:
    int FFd = -1;
    std::string FPending;
    bool FClosed = false;
    bool Fill(int timeoutMs);
};

// The greeting and acceptance lines of a server.
std::string AcceptedGreeting();

// A recording sink. Accept is what ConnectRequest answers.
class TRecordingSink : public IKORAEvent, public zel::TRefCounted {
public:
    struct TLog {
        int32_t Kind;
        std::string Text;
    };

    std::atomic<bool> Accept{true};

    HRESULT QueryInterface(const IID& riid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    void ClientListChanged(const char16_t* list) override;
    void LogMessage(int32_t kind, const char16_t* text) override;
    void ConnectRequest(const char16_t* text, bool* accept) override;
    void PeerConnected(const char16_t* text) override;
    void PeerDisconnected() override;

    std::vector<TLog> Logs() const;
    bool HasLog(int32_t kind, const std::string& text) const;
    bool WaitLog(int32_t kind, const std::string& text, int timeoutMs = 3000) const;
    std::vector<std::string> Lists() const;
    std::string LastList() const;
    int ListCount() const;
    std::vector<std::string> Words() const;  // texts of ConnectRequest and PeerConnected
    int Disconnects() const;
    void ClearRecords();

private:
    mutable std::mutex FLock;
    std::vector<TLog> FLogs;
    std::vector<std::string> FLists;
    std::vector<std::string> FWords;
    int FDisconnects = 0;
};

// In a scripted answer: send what came before, pause 100 ms, go on.
const std::string SCRIPT_PAUSE = "\x7F<pause>\x7F";

// A TCP server on 127.0.0.1 for one client: it answers each line it reads with the bytes
// that the script returns (the line count starts at 1) and records the lines.
class TScriptedServer {
public:
    using TScript = std::function<std::string(const std::string& line, int count)>;
    explicit TScriptedServer(TScript script);
    ~TScriptedServer();
    int Port() const { return FPort; }
    std::vector<std::string> Lines() const;
    // Raw bytes received after the lines (login blocks).
    std::string Received() const;
    void CloseClient();

private:
    void Run();
    TScript FScript;
    int FListen = -1;
    int FPort = 0;
    std::atomic<int> FClient{-1};
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    std::string FReceived;
    std::thread FThread;
};

}  // namespace zeltest
