// The guard at an interface boundary. A host calls the library through interfaces and
// exports, the library calls a host's sinks, and no exception may go back across: the
// guard turns one into the method's fallback result and a report of what went wrong.
#pragma once

#include <exception>

namespace zel {

// Tells report the error text; a report that fails in turn has nowhere left to go.
template <class Report>
void TellGuardReport(Report& report, const char* what) noexcept
{
    try {
        report(what);
    } catch (...) {
    }
}

// The report of a guard whose fallback already tells the caller all there is to know (a
// write that failed answers false): nothing more is said.
struct TQuietReport {
    void operator()(const char*) const noexcept {}
};

// Runs body and answers its result. An exception becomes fallback, and report(what) gets
// its text ("unknown error" for an exception that is no std::exception).
template <class R, class Report, class F>
R Guarded(Report&& report, R fallback, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        TellGuardReport(report, e.what());
    } catch (...) {
        TellGuardReport(report, "unknown error");
    }
    return fallback;
}

// The same for a body without a result.
template <class Report, class F>
void GuardedVoid(Report&& report, F&& body)
{
    Guarded(report, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace zel
