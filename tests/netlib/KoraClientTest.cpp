// The client object's binary interface as a host sees it: the slots by number, the
// accessors and their defaults, the live-object count, and the result-name tables.
#include "tests/common/CallSlot.h"
#include "tests/netlib/KoraClientKit.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zeltest;

namespace {

// Each test gets its own fresh client and recording sink from the fixture.
class KoraClientObject : public KoraClientFixture {};

}  // namespace

TEST_F(KoraClientObject, SlotsByNumber)
{
    // The raw pointer is passed to CallSlot, which calls by slot number, so each check ties a slot
    // to the behaviour a host expects there.
    void* c = Client.Get();
    EXPECT_EQ(CallSlot<int32_t>(c, 3), 0);           // GetState
    EXPECT_EQ(CallSlot<int32_t>(c, 7), 0x00FFFFFF);  // GetArpMask
    EXPECT_EQ(CallSlot<int64_t>(c, 16), 100000002);  // GetProtocolVersion
    EXPECT_EQ(CallSlot<HRESULT>(c, 17), E_NOTIMPL);  // reserved
    EXPECT_EQ(CallSlot<int32_t>(c, 35), 0);          // GetServerPort
    EXPECT_EQ(CallSlot<bool>(c, 38), true);          // GetBindFluctuating
    EXPECT_EQ(CallSlot<int32_t>(c, 39), 32096);      // GetArpcPort
    EXPECT_EQ(CallSlot<int32_t>(c, 42), 32097);      // GetArpdPort
    // Set through a slot and read back through the named getter, so slot 49 and GetArpdPort must
    // reach the same value.
    CallSlot<void>(c, 49, int32_t{32199});           // SetArpdPort
    EXPECT_EQ(Client->GetArpdPort(), 32199);
    EXPECT_EQ(CallSlot<bool>(c, 53), true);  // Disconnect
    // A null out-pointer gets the same failure code that WithoutAConnection expects from
    // GetRemoteProtocolVersion.
    EXPECT_EQ(CallSlot<int32_t>(c, 54, static_cast<int64_t*>(nullptr)), static_cast<int32_t>(0x80004005u));
    EXPECT_EQ(CallSlot<HRESULT>(c, 58), E_NOTIMPL);  // reserved
    // Changed only after the default was read through slot 7, so that check saw the untouched
    // mask.
    CallSlot<void>(c, 11, int32_t{0x0000FFFF});      // SetArpMask
    EXPECT_EQ(Client->GetArpMask(), 0x0000FFFF);

    // A server object from the export, checked by slot as well and released at the end so the
    // live-object count drops back.
    IVantServer* server = nullptr;
    Kora().ServerItf(&server);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(CallSlot<int32_t>(server, 35), 32095);     // GetBindPort
    EXPECT_EQ(CallSlot<int32_t>(server, 36), 32097);     // GetArpdPort
    EXPECT_EQ(CallSlot<uint32_t>(server, 37), 300000u);  // GetLifepingCycle
    EXPECT_EQ(CallSlot<bool>(server, 44), true);         // CanShutdown
    EXPECT_EQ(CallSlot<int32_t>(server, 47), 0);         // GetClientCount
    server->Release();
}

TEST_F(KoraClientObject, InterfacesAndDefaults)
{
    IVANT* base = nullptr;
    ASSERT_EQ(Client->QueryInterface(IVANT::iid, reinterpret_cast<void**>(&base)), S_OK);
    base->Release();
    // The pointer is set to something other than null first, so the check shows that a failed
    // QueryInterface writes null.
    void* none = &base;
    EXPECT_EQ(Client->QueryInterface(IVantServer::iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(Client->GetArpcMinPort(), 0);
    EXPECT_EQ(Client->GetArpcMaxPort(), 0);
    EXPECT_EQ(OutText([&](BSTR* t) { Client->GetBindingAddress(t); }), "");
    EXPECT_EQ(OutText([&](BSTR* t) { Client->GetServerHost(t); }), "");
    Client->SetArpcPort(0);
    // Min and max are stored apart from the port, which stays 0.
    Client->SetArpcMinPort(40000);
    Client->SetArpcMaxPort(40010);
    EXPECT_EQ(Client->GetArpcPort(), 0);
    EXPECT_EQ(Client->GetArpcMinPort(), 40000);
    EXPECT_EQ(Client->GetArpcMaxPort(), 40010);
    Client->SetBindingAddress(u"127.0.0.1");
    EXPECT_EQ(OutText([&](BSTR* t) { Client->GetBindingAddress(t); }), "127.0.0.1");
    // The test network's own address is 192.168.77.1: a private class-C network.
    EXPECT_EQ(OutText([&](BSTR* t) { Client->GetArpcBroadcastAddress(t); }), "192.168.77.255");
}

TEST_F(KoraClientObject, BindingPortFollowsTheFluctuatingFlag)
{
    // While the fluctuating flag is on (its default), the port reads 0 whatever was set, so 4000
    // only sticks after the flag is off and the read goes back to 0 once it is on again.
    Client->SetBindingPort(4000);
    EXPECT_EQ(Client->GetBindingPort(), 0);
    Client->SetBindFluctuating(false);
    EXPECT_FALSE(Client->GetBindFluctuating());
    EXPECT_EQ(Client->GetBindingPort(), 0);
    Client->SetBindingPort(4000);
    EXPECT_EQ(Client->GetBindingPort(), 4000);
    Client->SetBindFluctuating(true);
    EXPECT_EQ(Client->GetBindingPort(), 0);
}

TEST_F(KoraClientObject, WithoutAConnection)
{
    EXPECT_TRUE(Client->Disconnect());
    EXPECT_FALSE(Client->IsConnected());
    // Preset to 42 to show that the failing call leaves the out-argument as it was.
    int64_t version = 42;
    EXPECT_EQ(Client->GetRemoteProtocolVersion(&version), static_cast<int32_t>(0x80004005u));
    EXPECT_EQ(version, 42);
    // Signals without a channel go nowhere and report nothing but the debug line.
    Client->Signal(0x04000020);
    Client->Signal(0x02110002);
    Client->Signal(0x00000003);
    Client->Signal(0x04000022);
    // The log list is copied once, so both checks below see the same entries.
    const std::vector<TLogSink::TLog> logs = Sink->Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].Kind, KORA_LOG_TRACE);
    EXPECT_EQ(logs[0].Text, "dbg cli arp(0) slv(0)");
}

TEST_F(KoraClientObject, LiveObjectsDecideTheUnload)
{
    // The answer is 1 while any object lives and 0 once none does.
    EXPECT_EQ(Kora().CanUnloadNow(), 1);  // the fixture's client
    IVantServer* server = nullptr;
    Kora().ServerItf(&server);
    ASSERT_NE(server, nullptr);
    // A variable that holds a client gets the new one; the old one goes.
    IVantClient* second = nullptr;
    Kora().ClientItf(&second);
    IVantClient* first = second;
    // The extra reference keeps the old object alive: the count goes 1, then 2 after AddRef, then
    // 1 when the second ClientItf releases it, so Release gives 0.
    first->AddRef();
    Kora().ClientItf(&second);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(server->Release(), 0u);
    EXPECT_EQ(Kora().CanUnloadNow(), 1);
    // The sink is detached first, as in TearDown, which then finds Client empty.
    Client->SetEventSink(nullptr);
    Client.Reset();
    EXPECT_EQ(Kora().CanUnloadNow(), 0);
}

TEST(KoraResultNames, Tables)
{
    // Entry i carries code 0x80000001 + i, so index 5 holds 0x80000006, the "LOGIN REFUSED" entry.
    ASSERT_EQ(std::size(KoraResultNames), 10u);
    for (size_t i = 0; i < std::size(KoraResultNames); ++i)
        EXPECT_EQ(KoraResultNames[i].Code, 0x80000001u + i);
    EXPECT_STREQ(KoraLookupName(KoraResultNames, static_cast<int32_t>(0x80000001u)), "NO NETWOK INSTALLED");
    EXPECT_STREQ(KoraLookupName(KoraResultNames, static_cast<int32_t>(0x80000006u)), "LOGIN REFUSED");
    EXPECT_STREQ(KoraLookupName(KoraResultNames, static_cast<int32_t>(0x8000000Au)),
                 "ARP COULD NOT RESOLVE SERVER ADRESS");
    // Codes outside a table give null rather than a text.
    EXPECT_EQ(KoraLookupName(KoraResultNames, 0), nullptr);
    EXPECT_EQ(KoraLookupName(KoraResultNames, E_INVALIDARG), nullptr);
    EXPECT_STREQ(KoraLookupName(KoraGeneralNames, 0), "OK");
    EXPECT_STREQ(KoraLookupName(KoraGeneralNames, 1), "FALSE");
    EXPECT_STREQ(KoraLookupName(KoraGeneralNames, E_FAIL), "FAIL!");
    // The general table is separate: a code from the result table is not found in it.
    EXPECT_EQ(KoraLookupName(KoraGeneralNames, static_cast<int32_t>(0x80000005u)), nullptr);
}
