#include "platform/SessionEnd.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zel {

namespace {

int GWakeRead = -1;
int GWakeWrite = -1;
bool GNotifierMade = false;

std::function<void()>& Handler()
{
    static std::function<void()> handler;
    return handler;
}

void OnSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request; nothing more is needed.
    [[maybe_unused]] const ssize_t n = ::write(GWakeWrite, &byte, 1);
    errno = saved;
}

}  // namespace

void CatchSessionEnd()
{
    if (GWakeWrite >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    GWakeRead = fds[0];
    GWakeWrite = fds[1];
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
    if (GWakeRead < 0 || GNotifierMade || !QCoreApplication::instance())
        return;
    GNotifierMade = true;
    auto* notifier = new QSocketNotifier(GWakeRead, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(GWakeRead, buffer, sizeof buffer) > 0) {
        }
        if (Handler())
            Handler()();
    });
}

}  // namespace zel
