/*
 * A self-pipe carries SIGTERM and SIGINT into the Qt event loop. The signal handler only writes
 * one byte to the pipe. A socket notifier on the read end empties the pipe and runs the stored
 * handler on the application object's thread. CatchSessionEnd makes the pipe and installs the
 * handlers once. OnSessionEnd stores the handler, calls CatchSessionEnd and makes the notifier
 * once.
 */
#include "platform/SessionEnd.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zel {

namespace {

int gWakeRead = -1;
int gWakeWrite = -1;
// Set once the notifier exists; later calls to OnSessionEnd only replace the handler.
bool gNotifierMade = false;

std::function<void()>& Handler()
{
    static std::function<void()> handler;
    return handler;
}

void OnSignal(int)
{
    // The handler's write may change errno, which the code it interrupted may be about to read.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request; nothing more is needed.
    [[maybe_unused]] const ssize_t n = ::write(gWakeWrite, &byte, 1);
    errno = saved;
}

}  // namespace

void CatchSessionEnd()
{
    if (gWakeWrite >= 0)
        return;
    int fds[2];
    // Non-blocking, so the handler's write never stalls and the drain loop ends once the pipe is
    // empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    gWakeRead = fds[0];
    gWakeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void OnSessionEnd(std::function<void()> onEnd)
{
    Handler() = std::move(onEnd);
    CatchSessionEnd();
    // Without an application object nothing watches the pipe yet; a later call makes the notifier.
    if (gWakeRead < 0 || gNotifierMade || !QCoreApplication::instance())
        return;
    gNotifierMade = true;
    auto* notifier = new QSocketNotifier(gWakeRead, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        // Several signals leave several bytes, and all of them lead to one run of the handler.
        while (::read(gWakeRead, buffer, sizeof buffer) > 0) {
        }
        if (Handler())
            Handler()();
    });
}

}  // namespace zel
