// A started server object with a recording sink, and raw peers for it: on loopback
// (ServerFixture), or on the test network (RemoteServerFixture), where the server listens on
// this namespace's address and its peers connect from the peer namespace, as clients on
// other machines would.
#pragma once

#include "netlib/KORA_CCON_Server.h"
#include "tests/common/CommandWire.h"
#include "tests/common/NetSandbox.h"
#include "tests/common/RawPeer.h"
#include "tests/netlib/NetTestKit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zeltest {

constexpr int SERVER_PORT = KORA_COMMAND_PORT;

class ServerFixture : public ::testing::Test {
protected:
    explicit ServerFixture(bool onTestNetwork = false)
        : ServerIP(onTestNetwork ? LOCAL_IP : "127.0.0.1"),
          PeerIP(onTestNetwork ? PEER_IP : "127.0.0.1"),
          FOnTestNetwork(onTestNetwork)
    {
    }

    void SetUp() override
    {
        if (FOnTestNetwork)
            Network();  // the address must be ours before the server takes it
        Raw = new zel::TVantServer(nullptr);
        Server = zel::ComPtr<IVantServer>(Raw);
        Sink = zel::ComPtr<TRecordingSink>(new TRecordingSink);
        Server->SetEventSink(Sink.Get());
        Server->SetBindAddress(std::u16string(ServerIP.begin(), ServerIP.end()).c_str());
        Server->SetBindPort(SERVER_PORT);
    }

    void Start()
    {
        Server->SetActive(true);
        ASSERT_EQ(Server->GetState(), KORA_SERVER_STARTED);
    }

    void TearDown() override
    {
        if (!Server)
            return;
        Server->SetActive(false);
        Server->SetEventSink(nullptr);
        Server.Reset();
    }

    // A peer connected to the server (from the peer namespace on the test network); null
    // when the connect failed.
    std::unique_ptr<TRawPeer> Connected()
    {
        auto peer = std::make_unique<TRawPeer>();
        bool ok = false;
        if (FOnTestNetwork)
            Network().Peer->Run([&] { ok = peer->Connect(ServerIP, SERVER_PORT); });
        else
            ok = peer->Connect(ServerIP, SERVER_PORT);
        EXPECT_TRUE(ok);
        return ok ? std::move(peer) : nullptr;
    }

    // A peer that has read the greeting and whose entry the server has made.
    std::unique_ptr<TRawPeer> Greeted()
    {
        auto peer = Connected();
        if (!peer)
            return std::make_unique<TRawPeer>();
        EXPECT_EQ(peer->Read(AcceptedGreeting().size()), AcceptedGreeting());
        const int port = peer->LocalPort();
        EXPECT_TRUE(WaitUntil([&] { return HasEntry(port); }, 3000));
        return peer;
    }

    // A greeted peer that has sent its user name, version and application id.
    std::unique_ptr<TRawPeer> LoggedIn(const std::string& user)
    {
        auto peer = Greeted();
        peer->Send(LoginLine("01000004", user) + LoginLine("02000004", "1.0") + LoginLine("03000004", "PN"));
        EXPECT_EQ(peer->Read(24), "010000040200000403000004");
        return peer;
    }

    // A login command line with its block: the text and its NUL.
    bool HasEntry(int port) { return !Entry(port).PeerIP.empty(); }

    // A copy of the peer's entry (empty PeerIP when there is none).
    zel::TConnectionEntry Entry(int port)
    {
        for (const zel::TConnectionEntry& entry : Raw->ConnectionEntries()) {
            if (entry.PeerIP == PeerIP && entry.PeerPort == port)
                return entry;
        }
        return zel::TConnectionEntry{};
    }

    std::string PeerText(int port) const { return PeerIP + ":" + std::to_string(port); }

    const std::string ServerIP;
    const std::string PeerIP;
    zel::TVantServer* Raw = nullptr;
    zel::ComPtr<IVantServer> Server;
    zel::ComPtr<TRecordingSink> Sink;

private:
    const bool FOnTestNetwork;
};

class RemoteServerFixture : public ServerFixture {
protected:
    RemoteServerFixture() : ServerFixture(true) {}
};

}  // namespace zeltest
