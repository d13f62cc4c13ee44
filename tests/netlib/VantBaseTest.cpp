// The base object of the client and server objects: live count, sink, texts, local facts.
#include "netlib/KORA_CCON.h"
#include "tests/common/NetSandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace zel;

namespace {

struct IProbeVant : IVANT {
    static constexpr GUID iid{0x5A5A5A5A, 0x1, 0x2, {1, 1, 1, 1, 1, 1, 1, 1}};
};

class TProbeVant : public TVANTObject<IProbeVant> {
public:
    using TVANTObject::TVANTObject;
    int32_t GetArpMaskV() override { return FMask; }
    void SetArpMaskV(int32_t mask) override { FMask = mask; }
    void SuspendWorker() override {}

private:
    int32_t FMask = 0x00FFFFFF;
};

// A host sink that records what it is told.
class TRecordingSink : public TComObject<IKORAEvent> {
public:
    void ClientListChanged(const char16_t*) override {}
    void LogMessage(int32_t kind, const char16_t* text) override
    {
        std::lock_guard lock(FLock);
        Lines.emplace_back(kind, WideToStr(text));
    }
    void ConnectRequest(const char16_t*, bool*) override {}
    void PeerConnected(const char16_t*) override {}
    void PeerDisconnected() override {}

    std::mutex FLock;
    std::vector<std::pair<int32_t, std::string>> Lines;
};

}  // namespace

TEST(VantBase, LiveCountFollowsTheObjects)
{
    std::atomic<int32_t> live{0};
    IProbeVant* a = new TProbeVant(&live);
    a->AddRef();
    IProbeVant* b = new TProbeVant(&live);
    b->AddRef();
    EXPECT_EQ(live, 2);
    a->Release();
    EXPECT_EQ(live, 1);
    b->Release();
    EXPECT_EQ(live, 0);

    // Without a counter the object still works.
    ComPtr<IProbeVant> c(new TProbeVant(nullptr));
    EXPECT_EQ(c->GetState(), 0);
}

TEST(VantBase, TextsAndQueryInterface)
{
    ComPtr<IProbeVant> vant(new TProbeVant(nullptr));
    vant->SetAppVersion(u"2.5.0.1");
    vant->SetAppID(u"PN");
    TBStr text;
    vant->GetAppVersion(text.Put());
    EXPECT_EQ(text.Str(), "2.5.0.1");
    vant->GetAppID(text.Put());
    EXPECT_EQ(text.Str(), "PN");
    vant->SetAppID(nullptr);  // a null text is the empty text
    vant->GetAppID(text.Put());
    EXPECT_EQ(text.Str(), "");

    EXPECT_EQ(vant->GetProtocolVersion(), 100000002);
    EXPECT_EQ(vant->GetArpMask(), 0x00FFFFFF);
    vant->SetArpMask(0);
    EXPECT_EQ(vant->GetArpMask(), 0);
    EXPECT_EQ(vant->Reserved17(), E_NOTIMPL);

    ComPtr<IVANT> base = vant.As<IVANT>();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->GetProtocolVersion(), 100000002);
    ComPtr<IKORAEvent> wrong = vant.As<IKORAEvent>();
    EXPECT_FALSE(wrong);
}

TEST(VantBase, LogLinesReachTheSinkOnlyWhileAttached)
{
    ComPtr<TRecordingSink> sink(new TRecordingSink);
    TProbeVant* object = new TProbeVant(nullptr);
    ComPtr<IProbeVant> vant(object);

    object->SendLogMessage("dropped", 0);  // no sink yet
    vant->SetEventSink(nullptr);           // detaching nothing is harmless
    vant->SetEventSink(sink.Get());
    EXPECT_EQ(sink->RefCount(), 2u);  // the object keeps its own reference
    object->SendLogMessage("Server ready.", 0);
    object->SendTraceMessage("trace");

    ComPtr<IKORAEvent> current;
    vant->GetEventSink(current.Put());
    EXPECT_EQ(current.Get(), static_cast<IKORAEvent*>(sink.Get()));
    current.Reset();

    vant->SetEventSink(nullptr);
    EXPECT_EQ(sink->RefCount(), 1u);
    object->SendLogMessage("gone", 0);
    ASSERT_EQ(sink->Lines.size(), 2u);
    EXPECT_EQ(sink->Lines[0], std::make_pair(0, std::string("Server ready.")));
    EXPECT_EQ(sink->Lines[1], std::make_pair(2, std::string("trace")));
}

TEST(VantBase, DetachWhileLibraryThreadsLogIsSafe)
{
    ComPtr<TRecordingSink> sink(new TRecordingSink);
    TProbeVant* object = new TProbeVant(nullptr);
    ComPtr<IProbeVant> vant(object);
    vant->SetEventSink(sink.Get());
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&] {
            for (int i = 0; i < 2000 && !stop; ++i)
                object->SendLogMessage("line", 1);
        });
    for (int i = 0; i < 200; ++i)
        vant->SetEventSink(i % 2 ? sink.Get() : nullptr);
    stop = true;
    for (std::thread& t : loggers)
        t.join();
    vant->SetEventSink(nullptr);
    EXPECT_EQ(sink->RefCount(), 1u);
}

namespace {

// A sink whose LogMessage waits at a gate until the test opens it, and that notes when it
// is destroyed while a call is still inside it.
class TGatedSink : public TRecordingSink {
public:
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Entered = false;
        bool Open = false;
        bool InCall = false;
        bool Destroyed = false;
        bool DestroyedInCall = false;
    };
    explicit TGatedSink(TState& state) : FState(state) {}
    ~TGatedSink() override
    {
        std::lock_guard lock(FState.Lock);
        FState.Destroyed = true;
        FState.DestroyedInCall = FState.InCall;
    }
    void LogMessage(int32_t, const char16_t*) override
    {
        std::unique_lock lock(FState.Lock);
        FState.InCall = FState.Entered = true;
        FState.Changed.notify_all();
        FState.Changed.wait(lock, [this] { return FState.Open; });
        FState.InCall = false;
    }

private:
    TState& FState;
};

}  // namespace

TEST(VantBase, DetachDuringALogCallKeepsTheSinkUntilTheCallEnds)
{
    TGatedSink::TState state;
    TProbeVant* object = new TProbeVant(nullptr);
    ComPtr<IProbeVant> vant(object);
    {
        ComPtr<TGatedSink> sink(new TGatedSink(state));
        vant->SetEventSink(sink.Get());
    }  // the object holds the only reference now
    std::thread logger([&] { object->SendLogMessage("line", 1); });
    {
        std::unique_lock lock(state.Lock);
        ASSERT_TRUE(state.Changed.wait_for(lock, std::chrono::seconds(10), [&] { return state.Entered; }));
    }
    vant->SetEventSink(nullptr);  // returns at once, the call still running
    {
        std::lock_guard lock(state.Lock);
        EXPECT_FALSE(state.Destroyed) << "the sink went away under the running call";
        state.Open = true;
        state.Changed.notify_all();
    }
    logger.join();
    EXPECT_TRUE(state.Destroyed) << "the logging thread's reference was the last";
    EXPECT_FALSE(state.DestroyedInCall);
}

// Each runs in a namespace of its own, so what the test process's network looks like (and
// what other tests did to it) does not matter, and nothing is left changed for later tests.
TEST(NetVantBase, LocalFactsOfTheMachine)
{
    zeltest::TNetNamespace alone;
    alone.Run([] {
        ComPtr<IProbeVant> vant(new TProbeVant(nullptr));
        TBStr text;
        vant->GetLocalAddresses(text.Put());
        // The namespace has loopback only: 127.0.0.1 is in the list once.
        EXPECT_EQ(text.Str(), "127.0.0.1\r\n");
        vant->GetLocalIP(text.Put());
        EXPECT_EQ(text.Str(), "127.0.0.1");
        vant->GetLocalHostName(text.Put());
        EXPECT_FALSE(text.Str().empty());

        vant->GetServicePorts(text.Put());
        const std::string ports = text.Str();
        EXPECT_EQ(ports.rfind("Any\r\n", 0), 0u);
        if (ports.size() > 5) {
            // Every further line is "port: names" or empty, and ends with CR LF.
            EXPECT_EQ(ports.substr(ports.size() - 2), "\r\n");
            EXPECT_NE(ports.find("22: ssh"), std::string::npos);
        }
    });
}

TEST(NetVantBase, LocalAddressesPutLoopbackFirstWhenMissing)
{
    // With loopback down the list lacks 127.0.0.1 except as the fallback entry.
    zeltest::TNetNamespace ns;
    ns.Run([] {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"ip", "link", "add", "zd0", "type", "veth", "peer", "name", "zd1"},
              {"ip", "addr", "add", "192.168.77.1/24", "dev", "zd0"},
              {"ip", "link", "set", "zd0", "up"}})
            ASSERT_EQ(zeltest::RunCommand(command), 0);
        ASSERT_TRUE(zeltest::SetLinkUp("lo", false));
        zel::TBStr text;
        ComPtr<IProbeVant> vant(new TProbeVant(nullptr));
        vant->GetLocalAddresses(text.Put());
        EXPECT_EQ(text.Str(), "127.0.0.1\r\n192.168.77.1\r\n");
        vant->GetLocalIP(text.Put());
        EXPECT_EQ(text.Str(), "192.168.77.1");
    });
}
