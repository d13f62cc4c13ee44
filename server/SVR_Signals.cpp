/*
 * Turns SIGTERM and SIGINT into a close of a window through a socket pair. The handler only writes
 * one byte, and a socket notifier on the window's thread drains the pair and closes the window.
 * CloseOnTermination calls CatchTerminationSignals itself, so a byte written earlier waits in the
 * pair.
 */
#include "SVR_Signals.h"

#include <QSocketNotifier>
#include <QWidget>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zel {

namespace {

// The signal handler only writes a byte here; the window's thread reads it.
int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    // write may change errno, and the interrupted code must find it unchanged.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchTerminationSignals()
{
    // A second call finds the pair made and installs nothing again.
    if (gSignalPipe[0] >= 0)
        return;
    // The pair is non-blocking, so a handler writing to a full pair does not hang. If creating it
    // fails, both signals keep their default action.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void CloseOnTermination(QWidget* window)
{
    CatchTerminationSignals();
    if (gSignalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char bytes[16];
        // Reads every byte that is queued, so a burst of signals closes once; the non-blocking
        // read ends the loop when the pair is empty.
        while (read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        window->close();
    });
}

}  // namespace zel
