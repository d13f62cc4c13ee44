// The command codes of the command channel: what a client sends (IVantClient::Signal takes
// them too) and the lines the server sends on its own. A code's kind bits tell how it is
// answered.
#pragma once

#include <cstdint>

// Kind bits of a command code.
constexpr uint32_t cmdfQuery = 0x02000000;      // answered with the echo and a value block
constexpr uint32_t cmdfCommand = 0x04000000;    // answered with the echo alone
constexpr uint32_t cmdfVerdict = 0x08000000;    // the server refuses or drops a peer
constexpr uint32_t cmdfCacheable = 0x00100000;  // the client keeps the answer in its cache

constexpr uint32_t cmdPing = 0x00000000;
constexpr uint32_t cmdAccepted = 0x00000001;
constexpr uint32_t cmdProbe = 0x00000003;
constexpr uint32_t cmdGetProtocolVersion = 0x02100001;
constexpr uint32_t cmdGetLifepingCycle = 0x02110002;
constexpr uint32_t cmdProbeCached = 0x02110003;
constexpr uint32_t cmdLoginUser = 0x04000001;
constexpr uint32_t cmdLoginAppVersion = 0x04000002;
constexpr uint32_t cmdLoginAppID = 0x04000003;
constexpr uint32_t cmdLifeping = 0x04000020;
constexpr uint32_t cmdDebugDump = 0x04000022;
constexpr uint32_t cmdRefused = 0x08000001;
constexpr uint32_t cmdDropped = 0x08000002;
