// The connecting box: asks the user to wait while the security context connects. At most
// one box is up in a process. It lives on the thread that starts it (the GUI thread); the
// connect's own waits keep it drawn. Without a widget application, or off its thread,
// there is no box.
#pragma once

#include "secctx/SecDialog.h"

#include <memory>

namespace Ui {
class TFormConnecting;
}

namespace zel {

class TFormConnecting : public TSecDialog {
public:
    explicit TFormConnecting(QWidget* owner);
    ~TFormConnecting() override;

    // Localises, centres on the screen and shows the box without waiting.
    void ShowBox();

protected:
    void FormShow() override;

private:
    std::unique_ptr<Ui::TFormConnecting> ui;
};

// Shows the box unless one is up. owner (may be null) owns the box window. A localiser's
// error is raised to the caller; no box is then up. Off the GUI thread nothing happens.
void StartConnectingBox(QWidget* owner, ILocalize* localize);
// Takes the box down and frees it; nothing when none is up, and nothing off the GUI thread
// (the box of the GUI thread stays up).
void StopConnectingBox();

}  // namespace zel
