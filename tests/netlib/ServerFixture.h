// A started server object on 127.0.0.1 with a recording sink, and raw peers for it.
#pragma once

#include "netlib/KORA_CCON_Server.h"
#include "tests/netlib/NetTestKit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zeltest {

constexpr int kServerPort = 32095;

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Raw = new zel::TVantServer(nullptr);
        Server = zel::ComPtr<IVantServer>(Raw);
        Sink = zel::ComPtr<TRecordingSink>(new TRecordingSink);
        Server->SetEventSink(Sink.Get());
        Server->SetBindAddress(u"127.0.0.1");
        Server->SetBindPort(kServerPort);
    }

    void Start()
    {
        Server->SetActive(true);
        ASSERT_EQ(Server->GetState(), zel::SERVER_STARTED);
    }

    void TearDown() override
    {
        if (!Server)
            return;
        Server->SetActive(false);
        Server->SetEventSink(nullptr);
        Server.Reset();
    }

    // A peer that has read the greeting and whose entry the server has made.
    std::unique_ptr<TRawPeer> Greeted()
    {
        auto peer = std::make_unique<TRawPeer>();
        EXPECT_TRUE(peer->Connect("127.0.0.1", kServerPort));
        EXPECT_EQ(peer->Read(AcceptedGreeting().size()), AcceptedGreeting());
        const int port = peer->LocalPort();
        EXPECT_TRUE(WaitUntil([&] { return HasEntry(port); }, 3000));
        return peer;
    }

    bool HasEntry(int port)
    {
        std::lock_guard lock(Raw->Connections());
        return Raw->Connections().FindPeer("127.0.0.1", port) != nullptr;
    }

    // A copy of the peer's entry (empty PeerIP when there is none).
    zel::TConnectionEntry Entry(int port)
    {
        std::lock_guard lock(Raw->Connections());
        zel::TConnectionEntry* entry = Raw->Connections().FindPeer("127.0.0.1", port);
        return entry ? *entry : zel::TConnectionEntry{};
    }

    static std::string PeerText(int port) { return "127.0.0.1:" + std::to_string(port); }

    zel::TVantServer* Raw = nullptr;
    zel::ComPtr<IVantServer> Server;
    zel::ComPtr<TRecordingSink> Sink;
};

}  // namespace zeltest
