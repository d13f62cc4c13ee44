// The security context beside a real server on another host of the test network: the
// server lists the context's client with its application texts while the context lives.
#include "tests/netlib/KoraClientKit.h"
#include "tests/secctx/SecCtxTestKit.h"

#include <gtest/gtest.h>

using namespace zeltest;
using zel::ComPtr;

namespace {

constexpr int slSuspendClient = 60;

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

}  // namespace

// Without preferences and options: discovery, application id "PN" and version "50" (the
// server refuses any other client).
TEST(NetSecCtx, DefaultContextIsListedWhileItLives)
{
    auto server = StartServerHost({"--appid", "PN", "--appversion", "50"});
    ComPtr<ISecurityCtx> context = NewContext(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(context);
    const int listed = WaitList(*server, 1);
    ASSERT_GE(listed, 0);
    EXPECT_NE(server->Line(listed).find("@"), std::string::npos);
    EXPECT_FALSE(Refused(*server));
    context.Reset();
    EXPECT_GE(WaitList(*server, 0, static_cast<size_t>(listed) + 1), 0);
    EXPECT_EQ(Kora().CanUnloadNow(), 0);
}

// The options' application texts and the preferences' direct address.
TEST(NetSecCtx, OptionsAndDirectAddress)
{
    auto server = StartServerHost({"--appid", "XY", "--appversion", "77"});
    ComPtr<TFakePrefs> prefs(new TFakePrefs);
    prefs->Texts[idServerHost] = kPeerIP;
    prefs->Integers[idServerPort] = kKoraPort;
    const TSecCtxOptions options{0, {'X', 'Y'}, {'7', '7'}};
    ComPtr<ISecurityCtx> context = NewContext(nullptr, prefs.Get(), nullptr, &options);
    ASSERT_TRUE(context);
    EXPECT_GE(WaitList(*server, 1), 0);
    EXPECT_FALSE(Refused(*server));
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
    EXPECT_EQ(CallSlot<int32_t>(context.Get(), slSuspendClient), 0);
    EXPECT_GE(server->WaitPrefix("LIST 0 0", 90000, static_cast<size_t>(listed) + 1), 0);
}
