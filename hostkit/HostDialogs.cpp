#include "hostkit/HostDialogs.h"

#include "foundation/WindowPlace.h"

#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zel {

namespace {

const char* KindName(TBoxKind kind)
{
    switch (kind) {
    case TBoxKind::Information: return "Information";
    case TBoxKind::Warning: return "Warning";
    case TBoxKind::Error: return "Error";
    case TBoxKind::Question: return "Question";
    case TBoxKind::Input: return "Input";
    case TBoxKind::Plain: return "Plain";
    }
    return "";
}

// The room a title bar takes beside its caption: the window's icon and its three buttons,
// with their spacing.
constexpr int TITLE_BAR_ROOM = 136;

// A title bar writes its caption in a bold face. The box's own font is its class's, since a
// window does not take its parent's.
QFont TitleFont()
{
    QFont font = QApplication::font("QInputDialog");
    font.setBold(true);
    return font;
}

// The input box, as wide as its caption wants, centred on its parent's window or on the
// screen; the placement keeps it on the work area, and no wider. Sized and placed once its
// layout has given it its own size, which it takes on only when shown.
class TInputBox : public QInputDialog {
public:
    explicit TInputBox(QWidget* parent, const QString& caption)
        : QInputDialog(parent),
          FOver(parent),
          FWidth(QFontMetrics(TitleFont()).horizontalAdvance(caption) + TITLE_BAR_ROOM)
    {
        setWindowTitle(caption);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QInputDialog::showEvent(event);
        if (event->spontaneous())
            return;
        resize(std::max(width(), FWidth), height());
        PlaceWindowFrame(this, [over = FOver](const QSize& frame) { return CentredOn(FrameOrScreen(over), frame); });
    }

private:
    QPointer<QWidget> FOver;
    int FWidth;
};

}  // namespace

bool InstallAutoAnswerFromEnvironment()
{
    const char* value = std::getenv("ZEL_AUTO_ANSWER");
    if (!value || !*value)
        return false;
    SetBoxHook([](const TBoxRequest& request) {
        std::fprintf(stderr, "ZEL box (%s) %s: %s\n", KindName(request.Kind), request.Title.toUtf8().constData(),
                     request.Text.toUtf8().constData());
        std::fflush(stderr);
        // An input box answered without text counts as cancelled, as an operator's empty
        // answer; a question is answered No, so that nothing long starts unattended.
        return TBoxAnswer{request.Kind != TBoxKind::Input && request.Kind != TBoxKind::Question, QString(), QString()};
    });
    return true;
}

void ShowMessage(QWidget* parent, const QString& text)
{
    ShowMessageBox(parent, TBoxKind::Information, QApplication::applicationName(), text);
}

bool AskYesNo(QWidget* parent, const QString& title, const QString& text)
{
    const TBoxRequest request{TBoxKind::Question, title, text, {QStringLiteral("Yes"), QStringLiteral("No")}};
    return AskBox(request,
                  [&] {
                      QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
                      return TBoxAnswer{box.exec() == QMessageBox::Yes, QString(), QString()};
                  })
        .Accepted;
}

TCaptionRoom InputCaptionRoom(const QWidget* parent)
{
    const int boxWidth = WorkAreaRoom(parent ? parent->screen() : nullptr).width();
    return TCaptionRoom{TitleFont(), std::max(boxWidth - TITLE_BAR_ROOM, 0)};
}

bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& text)
{
    const TBoxRequest request{TBoxKind::Input, caption, prompt, {QStringLiteral("OK"), QStringLiteral("Cancel")}};
    const TBoxAnswer answer = AskBox(request, [&] {
        TInputBox box(parent, caption);
        box.setLabelText(prompt);
        box.setTextValue(text);
        const bool accepted = box.exec() == QDialog::Accepted;
        return TBoxAnswer{accepted, box.textValue(), QString()};
    });
    if (answer.Accepted)
        text = answer.Text;
    return answer.Accepted;
}

}  // namespace zel
