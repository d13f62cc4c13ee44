// The host-name resolver with a lookup of the test's own that returns only when told: names
// come on the worker, the cache answers at once, the queue is bounded, and a resolver that
// goes while a lookup hangs neither waits for it nor calls anybody afterwards.
#include "platform/Event.h"
#include "platform/HostNameResolver.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace zel;

namespace {

constexpr uint32_t WAIT_MS = 10000;

// A lookup that holds each question until released, and a record of the found calls.
struct TScript {
    TEvent Release{true, false};
    TEvent Asked{false, false};
    std::atomic<int> Lookups{0};
    std::atomic<bool> Returned{false};
    std::mutex Lock;
    std::map<std::string, std::string> Found;
    TEvent FoundOne{false, false};

    THostNameResolver::TLookup Lookup()
    {
        return [this](const std::string& ip) {
            ++Lookups;
            Asked.Set();
            Release.Wait(WAIT_MS);
            Returned = true;
            return ip == "10.0.0.9" ? std::string() : "host-" + ip;
        };
    }
    THostNameResolver::TFound OnFound()
    {
        return [this](const std::string& ip, const std::string& name) {
            {
                std::lock_guard lock(Lock);
                Found[ip] = name;
            }
            FoundOne.Set();
        };
    }
    size_t FoundCount()
    {
        std::lock_guard lock(Lock);
        return Found.size();
    }
};

}  // namespace

TEST(HostNameResolver, NamesComeLaterAndTheCacheAnswersAtOnce)
{
    TScript script;
    THostNameResolver resolver(script.OnFound(), nullptr, script.Lookup());
    std::string name = "unchanged";
    EXPECT_EQ(resolver.Lookup("10.0.0.1", name), THostNameResolver::TResult::Queued);
    EXPECT_EQ(name, "unchanged");
    ASSERT_TRUE(script.Asked.Wait(WAIT_MS));
    // Asked again while it is looked up: no second lookup.
    EXPECT_EQ(resolver.Lookup("10.0.0.1", name), THostNameResolver::TResult::Queued);
    EXPECT_FALSE(resolver.Cached("10.0.0.1", name));

    script.Release.Set();
    ASSERT_TRUE(script.FoundOne.Wait(WAIT_MS));
    EXPECT_EQ(script.Found["10.0.0.1"], "host-10.0.0.1");
    EXPECT_TRUE(resolver.Cached("10.0.0.1", name));
    EXPECT_EQ(name, "host-10.0.0.1");
    EXPECT_EQ(resolver.Lookup("10.0.0.1", name), THostNameResolver::TResult::Known);
    EXPECT_EQ(script.Lookups.load(), 1);

    // An address without a name is known as having none.
    EXPECT_EQ(resolver.Lookup("10.0.0.9", name), THostNameResolver::TResult::Queued);
    ASSERT_TRUE(script.FoundOne.Wait(WAIT_MS));
    EXPECT_EQ(resolver.Lookup("10.0.0.9", name), THostNameResolver::TResult::Known);
    EXPECT_EQ(name, "");
}

// While a lookup hangs, only a bounded number of addresses wait; the rest get no name, and
// nothing piles up.
TEST(HostNameResolver, TheQueueIsBoundedWhileALookupHangs)
{
    TScript script;
    THostNameResolver resolver(script.OnFound(), nullptr, script.Lookup());
    std::string name;
    ASSERT_EQ(resolver.Lookup("10.1.0.0", name), THostNameResolver::TResult::Queued);
    ASSERT_TRUE(script.Asked.Wait(WAIT_MS));
    for (size_t i = 1; i <= THostNameResolver::MAX_WAITING; ++i) {
        const std::string ip = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        ASSERT_EQ(resolver.Lookup(ip, name), THostNameResolver::TResult::Queued) << ip;
    }
    EXPECT_EQ(resolver.Lookup("10.2.0.0", name), THostNameResolver::TResult::Refused);
    EXPECT_EQ(resolver.Lookup("10.1.0.5", name), THostNameResolver::TResult::Queued);  // already waits

    script.Release.Set();
    // Bounded by time, not by wake-ups: found calls that come together wake the wait once.
    const uint32_t start = GetTickCount();
    while (script.FoundCount() < THostNameResolver::MAX_WAITING + 1 && TicksSince(start) < 10 * WAIT_MS)
        script.FoundOne.Wait(100);
    EXPECT_EQ(script.FoundCount(), THostNameResolver::MAX_WAITING + 1);
    EXPECT_EQ(script.Lookups.load(), static_cast<int>(THostNameResolver::MAX_WAITING + 1));
    // Room again.
    EXPECT_EQ(resolver.Lookup("10.2.0.0", name), THostNameResolver::TResult::Queued);
}

// The owner of the resolver goes while a lookup hangs: it does not wait for the lookup, the
// worker counts as live until the lookup returns, and no found call follows.
TEST(HostNameResolver, GoingAwayDuringAHangingLookupWaitsForNothing)
{
    TScript script;
    std::atomic<int32_t> live{0};
    {
        THostNameResolver resolver(script.OnFound(), &live, script.Lookup());
        std::string name;
        ASSERT_EQ(resolver.Lookup("10.0.0.1", name), THostNameResolver::TResult::Queued);
        ASSERT_EQ(resolver.Lookup("10.0.0.2", name), THostNameResolver::TResult::Queued);
        ASSERT_TRUE(script.Asked.Wait(WAIT_MS));
    }
    EXPECT_FALSE(script.Returned.load()) << "the resolver waited for the lookup";
    EXPECT_EQ(live.load(), 1);
    script.Release.Set();
    for (int i = 0; i < 1000 && live.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(script.FoundCount(), 0u);
    EXPECT_EQ(script.Lookups.load(), 1);  // the address that waited is not looked up
}

// Many threads ask at once while names come in: each address is looked up once and every
// asker gets it, from the found call or the cache.
TEST(HostNameResolver, ManyThreadsAskAtOnce)
{
    TScript script;
    script.Release.Set();
    THostNameResolver resolver(script.OnFound(), nullptr, script.Lookup());
    std::vector<std::thread> askers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 20; ++i) {
                    const std::string ip = "10.3.0." + std::to_string(i);
                    std::string name;
                    const THostNameResolver::TResult result = resolver.Lookup(ip, name);
                    if (result == THostNameResolver::TResult::Refused
                        || (result == THostNameResolver::TResult::Known && name != "host-" + ip))
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < 1000 && script.FoundCount() < 20; ++i)
        script.FoundOne.Wait(100);
    EXPECT_EQ(script.FoundCount(), 20u);
    EXPECT_EQ(script.Lookups.load(), 20);
    std::string name;
    EXPECT_EQ(resolver.Lookup("10.3.0.7", name), THostNameResolver::TResult::Known);
    EXPECT_EQ(name, "host-10.3.0.7");
}
