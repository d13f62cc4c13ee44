/*
 * Runs the login dialog. The constructor wires OK to OkClick and Cancel to reject. FormShow fills
 * the edits from FUserName and FPassword and applies the localised texts. OkClick copies the edits
 * back into those fields and closes with MR_OK, while Cancel leaves them as they were set. When
 * shown, the dialog centres itself on the host window whose id SetParentWnd gave.
 */
#include "secctx/FormLogin.h"

#include "ui_FormLogin.h"

#include "foundation/WindowPlace.h"

#include <QGuiApplication>
#include <QWindow>

#include <optional>

namespace zel {

TFormLoginCtx::TFormLoginCtx() : TSecDialog(nullptr), ui(std::make_unique<Ui::TFormLoginCtx>())
{
    ui->setupUi(this);
    connect(ui->btOK, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(ui->btCancel, &QPushButton::clicked, this, [this] { reject(); });
}

TFormLoginCtx::~TFormLoginCtx() = default;

void TFormLoginCtx::SetUserNameEnabled(bool enabled)
{
    ui->edUName->setEnabled(enabled);
}

std::string TFormLoginCtx::LocalText(std::string_view key, std::string_view section) const
{
    // An empty section falls back to the dialog's own "SecLogin" section.
    return TSecDialog::LocalText(key, section.empty() ? std::string_view("SecLogin") : section);
}

void TFormLoginCtx::FormShow()
{
    ui->edUName->setText(QString::fromStdString(FUserName));
    ui->edUPass->setText(QString::fromStdString(FPassword));
    Localize();
}

namespace {

// The screen rectangle of the window with that id, when there is one.
std::optional<QRect> WindowRect(uintptr_t id)
{
    // Id 0 means there is no host window. A widget of this process is tried first, then any
    // QWindow that already has a native handle, since calling winId() on one without a handle
    // would create one.
    if (id == 0)
        return std::nullopt;
    if (const QWidget* widget = QWidget::find(static_cast<WId>(id)))
        return WindowFrame(widget->window());
    for (const QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() && window->winId() == static_cast<WId>(id))
            return window->frameGeometry();
    }
    return std::nullopt;
}

}  // namespace

void TFormLoginCtx::CentreOnParent()
{
    const std::optional<QRect> r = WindowRect(FParentWnd);
    if (!r)
        return;
    const uintptr_t parent = FParentWnd;
    // The rectangle captured here stays as the fallback if the parent window can no longer be
    // found at a later placement.
    PlaceWindowFrame(this, [parent, area = *r](const QSize& frame) mutable {
        // The parent's frame as it stands at each placement: it may have been framed since.
        if (const std::optional<QRect> now = WindowRect(parent))
            area = *now;
        return CentredOn(area, frame);
    });
}

// Centred when the window appears, with the size it shows with.
void TFormLoginCtx::showEvent(QShowEvent* event)
{
    CentreOnParent();
    TSecDialog::showEvent(event);
}

void TFormLoginCtx::Localize()
{
    setWindowTitle(LocalQText("FormLoginCtx_Form", "SecLogin"));
    ui->lbUName->setText(LocalQText("lbUName", "SecLogin"));
    ui->lbPassword->setText(LocalQText("lbPassword", "SecLogin"));
    // Button captions come from the shared "StdDialog" section, the labels from "SecLogin".
    ui->btOK->setText(LocalQText("btOK", "StdDialog"));
    ui->btCancel->setText(LocalQText("btCancel", "StdDialog"));
}

void TFormLoginCtx::OkClick()
{
    FUserName = ui->edUName->text().toStdString();
    FPassword = ui->edUPass->text().toStdString();
    done(MR_OK);
}

}  // namespace zel
