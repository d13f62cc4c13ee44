#include "secctx/uFormConnecting.h"

#include "ui_uFormConnecting.h"

#include "foundation/LogBook.h"
#include "platform/Guard.h"
#include "secctx/SecUi.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace zel {

TFormConnecting::TFormConnecting(QWidget* owner)
    : TSecDialog(owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TFormConnecting>())
{
    ui->setupUi(this);
}

TFormConnecting::~TFormConnecting() = default;

void TFormConnecting::FormShow()
{
    setWindowTitle(LocalQText("AppName"));
    ui->lbOne->setText(LocalQText("@Reconnecting", "FormConnecting"));
    ui->lbTwo->setText(LocalQText("@PleaseWait", "FormConnecting"));
}

void TFormConnecting::ShowBox()
{
    FormShow();
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

namespace {

// The one box of the process. Recorded apart from the window, which its owner may have
// freed meanwhile. Both live on the GUI thread: no other thread reads or writes them.
QPointer<TFormConnecting> gBox;
bool gBoxUp = false;

}  // namespace

void StartConnectingBox(QWidget* owner, ILocalize* localize)
{
    // A context on another thread has no box, and leaves the GUI thread's box alone.
    if (!CanShowDialogs() || gBoxUp)
        return;
    // Showing a window drops a quit request that the host has posted (the user may just
    // have chosen to stop the application): it is delivered first, so it is not lost.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::Quit);
    auto form = std::make_unique<TFormConnecting>(owner);
    form->SetLocalize(localize);
    form->ShowBox();
    gBox = form.release();
    gBoxUp = true;
    // Once, so the box is drawn before a wait that dispatches nothing.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void StopConnectingBox()
{
    // Only the GUI thread, whose box it is, takes it down.
    if (!CanShowDialogs() || !gBoxUp)
        return;
    gBoxUp = false;
    std::unique_ptr<TFormConnecting> form(gBox.data());
    gBox.clear();
    if (!form)
        return;
    // Taking the box down never fails the caller; the box is freed all the same.
    GuardedVoid(TLogBookReport{"SecContext ", "StopConnectingBox"}, [&] {
        if (form->isVisible())
            form->hide();
    });
    form->SetLocalize(nullptr);
}

}  // namespace zel
