// The platform core: wide strings, the local time, the COM-style base, locks, events, timers
// and waits.
#include "platform/ComBase.h"
#include "platform/Event.h"
#include "platform/LocalTime.h"
#include "platform/NetInfo.h"
#include "platform/Process.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

using namespace zel;

TEST(WideString, RoundTripsAndBstrLayout)
{
    const std::string text = "Grüße \xF0\x9F\x98\x80 ok";
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_EQ(wide.size(), 11u);  // the emoji takes a surrogate pair

    BSTR b = StrToBstr("abc");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[3], u'\0');
    EXPECT_EQ(WideToStr(b), "abc");
    SysFreeString(b);

    BSTR empty = StrToBstr("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
    EXPECT_EQ(WideToStr(nullptr), "");  // a null BSTR is the empty text
    SysFreeString(nullptr);
}

TEST(WideString, AnyByteStringSurvivesTheTripThroughWideText)
{
    // Bytes that are not valid UTF-8 (Latin-1, a cut sequence, overlong forms, encoded
    // surrogates, code points past U+10FFFF, lead bytes above F4) each keep a code point of
    // their own; the valid sequences around them convert as usual.
    const std::pair<std::string, std::u16string> cases[] = {
        {"a\xC3(\xFF"
         "b",
         u"a\xDCC3(\xDCFF"
         u"b"},
        {"M\xFCller", u"M\xDCFCller"},                                  // Latin-1
        {"\xC3", u"\xDCC3"},                                            // cut at the end
        {"\xE2\x82x\xF0\x9F\x98", u"\xDCE2\xDC82x\xDCF0\xDC9F\xDC98"},  // cut short
        {"\xC0\xAF\xE0\x80\xAF\xF0\x8F\xBF\xBF",
         u"\xDCC0\xDCAF\xDCE0\xDC80\xDCAF\xDCF0\xDC8F\xDCBF\xDCBF"},            // overlong
        {"\xED\xA0\x80\xED\xB2\xA9", u"\xDCED\xDCA0\xDC80\xDCED\xDCB2\xDCA9"},  // encoded surrogates
        {"\xF4\x90\x80\x80\xF8\xFE", u"\xDCF4\xDC90\xDC80\xDC80\xDCF8\xDCFE"},  // past U+10FFFF, never valid
        {"\xF5\x80\x80\x80\xF9\x80\x80\x80",
         u"\xDCF5\xDC80\xDC80\xDC80\xDCF9\xDC80\xDC80\xDC80"},  // lead bytes above F4
        {"\x80\xBF", u"\xDC80\xDCBF"},                          // continuation bytes alone
        {std::string("x\0\x80y", 4), std::u16string(u"x\0\xDC80y", 4)},
        // The first and last character of each length, and the characters around the
        // surrogates.
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         u"\x7F\x80\x7FF\x800\xD800\xDC00\xDBFF\xDFFF"},
        {"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", u"\xD7FF\xE000\xFFFF"},
    };
    for (const auto& [text, expected] : cases) {
        const std::u16string wide = Utf8ToUtf16(text);
        EXPECT_EQ(wide, expected) << testing::PrintToString(text);
        EXPECT_EQ(Utf16ToUtf8(wide), text) << testing::PrintToString(text);
    }

    // Every byte string of length 2 comes back as it went.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string text{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text) << a << " " << b;
        }

    // Valid UTF-16 converts as before; other unpaired surrogates have no 8-bit form.
    EXPECT_EQ(Utf16ToUtf8(u"\xDCE9t\xE9"), "\xE9t\xC3\xA9");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC7F))), "\xEF\xBF\xBD");
}

// The local time is the zone's wall-clock time: in a zone five and a half hours east of UTC
// it is UTC and five and a half hours, as days since 1899-12-30. (This is the process's first
// look at the clock, which takes the zone from then on.)
TEST(LocalTime, IsTheWallClockOfTheZone)
{
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "IST-05:30", 1);
    ::tzset();
    const double before = static_cast<double>(std::time(nullptr));
    const TDateTime now = LocalNow();
    const double after = static_cast<double>(std::time(nullptr)) + 1;
    const double utcSeconds = (now - 25569.0) * 86400.0 - 5.5 * 3600;  // 25569: 1970-01-01
    EXPECT_GE(utcSeconds, before);
    EXPECT_LE(utcSeconds, after);
    if (zone)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

namespace {

struct IProbe : IUnknown {
    static constexpr GUID iid{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    virtual int Value() = 0;
};

class TProbe : public TComObject<IProbe> {
public:
    explicit TProbe(std::atomic<int>& alive) : FAlive(alive) { ++FAlive; }
    ~TProbe() override { --FAlive; }
    int Value() override { return 42; }

private:
    std::atomic<int>& FAlive;
};

struct IProbeMore : IProbe {
    static constexpr GUID iid{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
    virtual int More() = 0;
};

class TProbeMore final : public TComObject<IProbeMore, IProbe> {
public:
    explicit TProbeMore(std::atomic<int32_t>* liveCount) : TComObject(liveCount) {}
    int Value() override { return 1; }
    int More() override { return 2; }
};

}  // namespace

TEST(ComBase, SmartPointerCountsAndFrees)
{
    std::atomic<int> alive{0};
    {
        ComPtr<IProbe> a(new TProbe(alive));
        ComPtr<IProbe> b = a;
        EXPECT_EQ(alive, 1);
        ComPtr<IUnknown> u = a.As<IUnknown>();
        ASSERT_TRUE(u);
        ComPtr<IProbe> back = u.As<IProbe>();
        EXPECT_EQ(back->Value(), 42);
        a.Reset();
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);

    // Interface assignment into a caller's variable releases the old value.
    IProbe* variable = nullptr;
    ComPtr<IProbe> first(new TProbe(alive));
    AssignInterface<IProbe>(&variable, first.Get());
    first.Reset();
    EXPECT_EQ(alive, 1);
    ComPtr<IProbe> second(new TProbe(alive));
    AssignInterface<IProbe>(&variable, second.Get());
    EXPECT_EQ(alive, 1);  // the first object went with its last reference
    second.Reset();
    variable->Release();
    EXPECT_EQ(alive, 0);
}

TEST(ComBase, ObjectAnswersItsInterfacesAndCountsAsLive)
{
    std::atomic<int32_t> live{0};
    IProbeMore* object = new TProbeMore(&live);
    object->AddRef();
    EXPECT_EQ(live, 1);
    for (const IID& iid : {IUnknown::iid, IProbe::iid, IProbeMore::iid}) {
        void* itf = nullptr;
        ASSERT_EQ(object->QueryInterface(iid, &itf), S_OK);
        EXPECT_EQ(itf, static_cast<void*>(object));
    }
    EXPECT_EQ(object->Release(), 3u);  // one reference from each answer above

    constexpr GUID otherIid{0x22222222, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* itf = object;
    EXPECT_EQ(object->QueryInterface(otherIid, &itf), E_NOINTERFACE);
    EXPECT_EQ(itf, nullptr);
    EXPECT_EQ(object->QueryInterface(IProbe::iid, nullptr), E_POINTER);

    for (int i = 0; i < 3; ++i)
        object->Release();
    EXPECT_EQ(live, 0);
}

TEST(Sync, CriticalSectionKnowsItsOwner)
{
    TCriticalSection cs;
    EXPECT_FALSE(cs.HoldsLock());
    cs.Enter();
    cs.Enter();  // recursive
    EXPECT_TRUE(cs.HoldsLock());
    bool otherHolds = true;
    bool otherGot = true;
    std::thread([&] {
        otherHolds = cs.HoldsLock();
        otherGot = cs.TryEnter();
    }).join();
    EXPECT_FALSE(otherHolds);
    EXPECT_FALSE(otherGot);
    cs.Leave();
    EXPECT_TRUE(cs.HoldsLock());
    cs.Leave();
    EXPECT_FALSE(cs.HoldsLock());
}

TEST(Events, ManualAndAutoReset)
{
    TEvent manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));  // stays set
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    TEvent automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));  // one wait took it
    automatic.Set();
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));  // two sets before a wait wake once
}

TEST(Events, WaitForAnyPrefersTheEarlierEntryAndTimesOut)
{
    TEvent first, second, third;
    second.Set();
    third.Set();
    EXPECT_EQ(WaitForAny({&first, &second, &third}, 0), 1);
    EXPECT_EQ(WaitForAny({&first, &second, &third}, 0), 2);
    const uint32_t start = GetTickCount();
    EXPECT_EQ(WaitForAny({&first, &second, &third}, 50), WAIT_TIMED_OUT);
    EXPECT_GE(TicksSince(start), 45u);

    // A set from another thread wakes a waiting thread.
    std::thread setter([&] {
        SleepMs(20);
        first.Set();
    });
    EXPECT_EQ(WaitForAny({&first, &second}, 2000), 0);
    setter.join();
}

// What a thread wrote before it set an event is there for the thread that found the event
// set, with either kind of event and either way of waiting (the race detector's build tells).
TEST(Events, HandOverWhatTheSetterWrote)
{
    for (const bool manual : {true, false}) {
        for (const bool any : {false, true}) {
            SCOPED_TRACE(std::string(manual ? "manual" : "auto") + (any ? ", WaitForAny" : ", Wait"));
            TEvent ready(manual, false);
            std::string handed;  // plain data, guarded by nothing but the event
            std::thread setter([&] {
                handed = "written before the set";
                ready.Set();
            });
            if (any) {
                TEvent never;
                ASSERT_EQ(WaitForAny({&never, &ready}, 10000), 1);
            } else {
                ASSERT_TRUE(ready.Wait(10000));
            }
            EXPECT_EQ(handed, "written before the set");
            setter.join();
        }
    }
}

TEST(Events, PeriodicTimerFiresRepeatedly)
{
    TWaitableTimer timer;
    TEvent never;
    timer.Start(10, 10);
    const uint32_t start = GetTickCount();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(WaitForAny({&never, &timer}, 1000), 1);
    EXPECT_GE(TicksSince(start), 25u);
    timer.Cancel();
    EXPECT_FALSE(timer.Wait(40));
}

TEST(Threads, GateHoldsTheThreadBetweenUnitsOfWork)
{
    TThreadGate gate(true);
    std::atomic<int> passes{0};
    std::atomic<bool> stop{false};
    TNativeThread worker;
    ASSERT_TRUE(worker.Start([&] {
        while (!stop) {
            gate.Pass();
            ++passes;
            SleepMs(1);
        }
    }));
    SleepMs(30);
    EXPECT_EQ(passes, 0);
    gate.Resume();
    SleepMs(30);
    EXPECT_GT(passes, 0);
    stop = true;
    worker.Join();
}

TEST(NetInfo, AddressTextsAndLoopbackFallback)
{
    uint8_t octets[4];
    EXPECT_TRUE(ParseIPv4("192.168.77.1", octets));
    EXPECT_EQ(FormatIPv4(octets), "192.168.77.1");
    for (const char* bad : {"", "1.2.3", "1.2.3.4.", "256.1.1.1", "a.b.c.d", "1..2.3", "1.2.3.4 ", "1234.1.1.1"})
        EXPECT_FALSE(IsIPv4Text(bad)) << bad;
    // The test namespace has only loopback (no veth yet unless another test made it).
    const std::vector<std::string> list = GetLocalAddressList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), "127.0.0.1");
    EXPECT_TRUE(IsNetworkUp());
}

TEST(Process, DescriptorLimitRisesToTheHardLimit)
{
    // In a child, so the test program keeps its own limits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = 64;
        if (hard < 128 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(2);
        const uint64_t now = zel::RaiseDescriptorLimit();
        ::getrlimit(RLIMIT_NOFILE, &limit);
        ::_exit(now == hard && limit.rlim_cur == hard ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
