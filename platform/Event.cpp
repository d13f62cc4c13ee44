/*
 * TEvent wraps an eventfd counter and TWaitableTimer a monotonic timerfd. Each offers a handle to
 * poll and a Consume that tries to take its signal. WaitForAny polls all the handles together and
 * returns the index of the first ready object whose Consume succeeds, and each object's Wait goes
 * through it. An auto-reset event's Consume reads and clears the counter. A manual-reset event's
 * Consume only checks that the event is readable, so it stays set until Reset.
 */
#include "platform/Event.h"

#include "platform/Tick.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zel {

namespace {

// Returns -1 for poll's endless wait. For example, with a 500 ms timeout and 120 ms elapsed, it
// returns 380.
int RemainingMs(uint32_t timeoutMs, uint32_t start)
{
    if (timeoutMs == INFINITE_WAIT)
        return -1;
    const uint32_t elapsed = TicksSince(start);
    return elapsed >= timeoutMs ? 0 : static_cast<int>(timeoutMs - elapsed);
}

// Polls until the object is ready and its signal could be taken, or the time is up.
bool WaitOne(TWaitable& object, uint32_t timeoutMs)
{
    TWaitable* list[] = {&object};
    return WaitForAny(std::span<TWaitable* const>(list, 1), timeoutMs) == 0;
}

}  // namespace

TEvent::TEvent(bool manualReset, bool initialState) : FManual(manualReset)
{
    // Without EFD_SEMAPHORE, a read returns and clears the whole counter, so several Sets before a
    // wait count as one.
    FFd.Reset(::eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!FFd.Valid())
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

void TEvent::Set()
{
    // The release increment pairs with the acquire loads after a successful IsSet or Consume. This
    // orders the setter's earlier writes before the waiter's later reads.
    FSets.fetch_add(1, std::memory_order_release);
    const uint64_t one = 1;
    ssize_t r;
    do {
        r = ::write(FFd.Get(), &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void TEvent::Reset()
{
    uint64_t value;
    ssize_t r;
    do {
        // A single nonblocking read clears the counter; EAGAIN on an event that is already clear
        // is ignored.
        r = ::read(FFd.Get(), &value, sizeof value);
    } while (r < 0 && errno == EINTR);
}

bool TEvent::IsSet() const
{
    pollfd p{FFd.Get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return false;
    (void)FSets.load(std::memory_order_acquire);
    return true;
}

bool TEvent::Consume()
{
    if (FManual)
        return IsSet();
    uint64_t value;
    ssize_t r;
    do {
        r = ::read(FFd.Get(), &value, sizeof value);
    } while (r < 0 && errno == EINTR);
    // A short or failed read, such as EAGAIN, means another waiter took the signal first.
    if (r != static_cast<ssize_t>(sizeof value))
        return false;
    (void)FSets.load(std::memory_order_acquire);
    return true;
}

bool TEvent::Wait(uint32_t timeoutMs)
{
    return WaitOne(*this, timeoutMs);
}

TWaitableTimer::TWaitableTimer()
{
    FFd.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!FFd.Valid())
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
}

void TWaitableTimer::Start(uint32_t dueMs, uint32_t periodMs)
{
    itimerspec spec{};
    spec.it_value.tv_sec = dueMs / 1000;
    spec.it_value.tv_nsec = static_cast<long>(dueMs % 1000) * 1000000L;
    // A due time of 0 becomes 1 ns, so the timer fires almost at once.
    if (dueMs == 0)
        spec.it_value.tv_nsec = 1;  // a zero value would disarm the timer
    // A period of 0 makes the timer fire only once.
    spec.it_interval.tv_sec = periodMs / 1000;
    spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    ::timerfd_settime(FFd.Get(), 0, &spec, nullptr);
}

void TWaitableTimer::Cancel()
{
    itimerspec spec{};
    ::timerfd_settime(FFd.Get(), 0, &spec, nullptr);
    // Expirations that were already counted are read away. The descriptor is nonblocking, so this
    // never waits.
    uint64_t expirations;
    (void)!::read(FFd.Get(), &expirations, sizeof expirations);
}

bool TWaitableTimer::Consume()
{
    uint64_t expirations;
    ssize_t r;
    do {
        r = ::read(FFd.Get(), &expirations, sizeof expirations);
    } while (r < 0 && errno == EINTR);
    // The read returns the number of expirations, so several missed periods make one Consume.
    return r == static_cast<ssize_t>(sizeof expirations);
}

bool TWaitableTimer::Wait(uint32_t timeoutMs)
{
    return WaitOne(*this, timeoutMs);
}

int WaitForAny(std::span<TWaitable* const> objects, uint32_t timeoutMs)
{
    std::vector<pollfd> fds(objects.size());
    const uint32_t start = GetTickCount();
    for (;;) {
        for (size_t i = 0; i < objects.size(); ++i)
            fds[i] = pollfd{objects[i]->Handle(), POLLIN, 0};
        const int remaining = RemainingMs(timeoutMs, start);
        const int n = ::poll(fds.data(), fds.size(), remaining);
        // A poll failure other than EINTR is reported as WAIT_TIMED_OUT.
        if (n < 0 && errno != EINTR)
            return WAIT_TIMED_OUT;
        if (n > 0) {
            for (size_t i = 0; i < objects.size(); ++i) {
                // Objects are tried in list order, so the lowest ready index wins. A ready object
                // whose Consume fails lets the loop poll again with the time that remains.
                if ((fds[i].revents & POLLIN) && objects[i]->Consume())
                    return static_cast<int>(i);
            }
        }
        // Nothing taken: another waiter won the race, or the time is up.
        if (n == 0 || RemainingMs(timeoutMs, start) == 0)
            return WAIT_TIMED_OUT;
    }
}

}  // namespace zel
