// The application object of the programs. An exception that escapes an event handler is
// handed to the application's exception event and the program carries on, so that one
// failed handler does not end the program; without a handler it goes on its way to the
// terminate handler.
#pragma once

#include <QApplication>

#include <exception>

namespace zel {

// The application's exception event: the receiver of the event that failed, and the
// exception (null when the thrown object is no std::exception).
using TExceptionEvent = void (*)(QObject* sender, const std::exception* e);

class TZelApplication : public QApplication {
public:
    TZelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    static void SetOnException(TExceptionEvent handler);
    static TExceptionEvent OnException();

    // Delivers an event through app's own notify, handing an escaping exception to the
    // exception event; works for any application object.
    static bool NotifyGuarded(QApplication& app, QObject* receiver, QEvent* event);
};

}  // namespace zel
