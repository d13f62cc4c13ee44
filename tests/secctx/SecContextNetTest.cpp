// The security context beside a real server on another host of the test network: the
// server lists the context's client, with its text, while the context lives.
#include "platform/NetInfo.h"
#include "tests/common/NetSandbox.h"
#include "tests/netlib/KoraClientKit.h"
#include "tests/secctx/SecCtxTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace zeltest;
using zel::ComPtr;

namespace {

constexpr int SL_SUSPEND_CLIENT = 60;

// The server's client-list report with that many users, from line from on.
int WaitList(THostProcess& server, int users, size_t from = 0)
{
    return server.WaitPrefix("LIST " + std::to_string(users) + " " + std::to_string(users), 20000, from);
}

// Whether the server refused a client's application texts.
bool Refused(THostProcess& server)
{
    return server.WaitLine([](const std::string& l) { return l.find("not supported") != std::string::npos; }, 500) >= 0;
}

// The server's list line of the context's client, as the server's host shows it (CR LF as
// "|"): its address, its port of at least five digits, two blanks, the login user and the
// host name the server's side looks the address up as.
std::string ExpectedListLine(THostProcess& server)
{
    const int connected = server.WaitLine(
        [](const std::string& l) { return l.rfind("LOG 0 Peer ", 0) == 0 && l.ends_with(" connected"); }, 20000);
    if (connected < 0)
        return "(no peer connected)";
    const std::string peer = server.Line(connected);
    const int port = std::stoi(peer.substr(peer.rfind(':') + 1));
    std::string host;
    Network().Peer->Run([&] { host = zel::ReverseLookup(LOCAL_IP); });
    char text[64];
    std::snprintf(text, sizeof text, "%s:%05d", LOCAL_IP, port);
    return "LIST 1 1 " + std::string(text) + "  " + LoginUser() + "@" + host + "|";
}

struct TListedCase {
    const char* Name;
    std::vector<std::string> ServerTexts;  // the texts the server accepts
    bool Direct;                           // preferences with the server's address
    const TSecCtxOptions* Options;
};

const TSecCtxOptions XY77{0, {'X', 'Y'}, {'7', '7'}};

}  // namespace

// The server lists the context's client with its user while the context lives, found by
// discovery with the standard application texts (the server refuses any other) or at the
// preferences' address with the options' texts.
TEST(NetSecCtx, ListedWhileItLives)
{
    const TListedCase cases[] = {
        {"discovery, standard texts", {"--appid", "PN", "--appversion", "50"}, false, nullptr},
        {"direct address, the options' texts", {"--appid", "XY", "--appversion", "77"}, true, &XY77},
    };
    for (const TListedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto server = StartServerHost(c.ServerTexts);
        ComPtr<TFakePrefs> prefs;
        if (c.Direct) {
            prefs = ComPtr<TFakePrefs>(new TFakePrefs);
            prefs->Texts[idServerHost] = PEER_IP;
            prefs->Integers[idServerPort] = KORA_PORT;
        }
        ComPtr<ISecurityCtx> context = NewContext(nullptr, prefs.Get(), nullptr, c.Options);
        ASSERT_TRUE(context);
        const int listed = WaitList(*server, 1);
        ASSERT_GE(listed, 0);
        EXPECT_EQ(server->Line(listed), ExpectedListLine(*server));
        EXPECT_FALSE(Refused(*server));
        context.Reset();
        EXPECT_GE(WaitList(*server, 0, static_cast<size_t>(listed) + 1), 0);
        EXPECT_EQ(Kora().CanUnloadNow(), 0);
    }
}

// Without its heartbeat the context's client is dropped by the server after its missed
// checks (about 39 s at the test cycle of 10 s).
TEST(SlowNetSecCtx, SuspendClientLetsTheServerDropIt)
{
    auto server = StartServerHost({"--appid", "PN", "--appversion", "50"});
    ComPtr<ISecurityCtx> context = NewContext(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(context);
    const int listed = WaitList(*server, 1);
    ASSERT_GE(listed, 0);
    EXPECT_EQ(CallSlot<int32_t>(context.Get(), SL_SUSPEND_CLIENT), 0);
    EXPECT_GE(server->WaitPrefix("LIST 0 0", 90000, static_cast<size_t>(listed) + 1), 0);
}
