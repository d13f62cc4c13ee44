// The host's user interface as the security context sees it: whether dialogs can be shown
// on the calling thread, whether the application is quitting, and a wait that keeps only
// the windows drawn.
#pragma once

#include <QObject>

#include <cstdint>

namespace zel {

// True when the process has a widget application object and this is its thread: only
// then may the context show a box or a dialog.
bool CanShowDialogs();

// Watches the application object for a quit request while it lives (one construction of a
// context). The application is terminating once a quit event has reached the application
// object, or once the application was told to exit (its event loops then end at once).
class TQuitWatch : public QObject {
public:
    TQuitWatch();
    ~TQuitWatch() override;
    TQuitWatch(const TQuitWatch&) = delete;
    TQuitWatch& operator=(const TQuitWatch&) = delete;

    // Delivers the events that are waiting (a posted quit request among them) first.
    bool Terminating();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool FQuitSeen = false;
};

// Waits the given time. On the GUI thread the waiting window updates are drawn meanwhile,
// and nothing else is dispatched (no input, no timers, no posted events of the host).
void SleepPaintingOnly(uint32_t ms);

}  // namespace zel
