// Stand-in for the discovery server until it joins this branch: the same members the server
// object uses, with a discovery that always starts and answers nobody.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zel {

using TArpLogEvent = std::function<void(const std::string& text)>;

class TArpServer {
public:
    bool StartArpServer() { FActive = true; return true; }
    bool Active() const { return FActive; }
    void Deactivate() { FActive = false; }
    bool RegisterName(const std::string&, const std::string&, int) { return true; }
    uint32_t ArpMask() const { return FMask; }
    void SetArpMask(uint32_t mask) { FMask = mask; }
    void SetListenIP(const std::string&) {}
    void SetListenPort(int port) { FPort = port; }
    int GetListenPort() const { return FPort; }
    void SetOnTrace(TArpLogEvent) {}
    void SetOnError(TArpLogEvent) {}

private:
    bool FActive = false;
    uint32_t FMask = 0x00FFFFFF;
    int FPort = 32097;
};

}  // namespace zel
