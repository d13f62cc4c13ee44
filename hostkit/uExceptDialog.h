// The exception reporter: every unhandled exception of the module is written into the log
// book as a block of "- " lines naming the module, the exception, the address, the system
// and the processor. Nothing is shown on the screen.
#pragma once

#include <exception>

class QObject;

namespace zel {

class TExceptHandler {
public:
    TExceptHandler() = delete;
    // The application's exception event (TZelApplication::SetOnException).
    static void ReportException(QObject* sender, const std::exception* e);
    // The same with the address at which the exception was raised (null when unknown).
    static void ReportExceptionAt(QObject* sender, const std::exception* e, const void* address);
};

// The module's last-chance handler (the terminate handler) while the reporter is started:
// reports the exception in flight, then hands over to the handler it replaced.
[[noreturn]] void ExceptProcHook();

// The unit's start and end steps (once per module, after the log book has started).
void ExceptReporterStart();
void ExceptReporterEnd();

}  // namespace zel
