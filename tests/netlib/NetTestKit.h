// Helpers of the network library's tests: a recording event sink, waiting for a condition,
// and process resource counts.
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

// Polls the condition until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Open descriptors and threads of this process, or of another one.
int OpenFdCount(int pid = 0);
// The open descriptors of a process once no short-lived one comes or goes (a server's name
// lookup holds a socket for a moment): the same count over a few readings.
int SettledFdCount(int pid);
int ThreadCount();
// CPU time (user and system) a process has used, in milliseconds.
int64_t ProcessCpuMs(int pid);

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

}  // namespace zeltest
