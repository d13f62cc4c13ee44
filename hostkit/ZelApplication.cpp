/*
 * Sends every event through a guard: an exception escaping QApplication::notify goes to one
 * process-wide handler, stored atomically, and the event then counts as not handled. With no
 * handler set, the exception is rethrown unchanged.
 */
#include "hostkit/ZelApplication.h"

#include <atomic>

namespace zel {

namespace {

std::atomic<TExceptionEvent> gOnException{nullptr};

}  // namespace

TZelApplication::TZelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TZelApplication::notify(QObject* receiver, QEvent* event)
{
    return NotifyGuarded(*this, receiver, event);
}

void TZelApplication::SetOnException(TExceptionEvent handler)
{
    gOnException.store(handler);
}

TExceptionEvent TZelApplication::OnException()
{
    return gOnException.load();
}

bool TZelApplication::NotifyGuarded(QApplication& app, QObject* receiver, QEvent* event)
{
    try {
        // The qualified call skips virtual dispatch, so an override of notify cannot loop back
        // here.
        return app.QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        const TExceptionEvent handler = OnException();
        if (!handler)
            throw;
        handler(receiver, &e);
    } catch (...) {
        const TExceptionEvent handler = OnException();
        if (!handler)
            throw;
        handler(receiver, nullptr);
    }
    return false;
}

}  // namespace zel
