#include "hostkit/HostDialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>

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

// The width a box needs to show its whole caption in a title bar: the caption in a bold
// face, as title bars write it, beside the window's icon and buttons; at most the screen's
// work area.
int CaptionWidth(const QWidget& box, const QString& caption)
{
    // The window's icon and its three buttons, with their spacing.
    constexpr int TITLE_BAR_ROOM = 136;
    QFont font = box.font();
    font.setBold(true);
    const int wanted = QFontMetrics(font).horizontalAdvance(caption) + TITLE_BAR_ROOM;
    const QScreen* screen = box.screen();
    return screen ? std::min(wanted, screen->availableGeometry().width()) : wanted;
}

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

bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& text)
{
    const TBoxRequest request{TBoxKind::Input, caption, prompt, {QStringLiteral("OK"), QStringLiteral("Cancel")}};
    const TBoxAnswer answer = AskBox(request, [&] {
        QInputDialog box(parent);
        box.setWindowTitle(caption);
        box.setLabelText(prompt);
        box.setTextValue(text);
        // The box takes its width from its layout, so the edit carries the width it needs.
        if (auto* edit = box.findChild<QLineEdit*>()) {
            const QStyle* style = box.style();
            edit->setMinimumWidth(CaptionWidth(box, caption) - style->pixelMetric(QStyle::PM_LayoutLeftMargin)
                                  - style->pixelMetric(QStyle::PM_LayoutRightMargin));
        }
        const bool accepted = box.exec() == QDialog::Accepted;
        return TBoxAnswer{accepted, box.textValue(), QString()};
    });
    if (answer.Accepted)
        text = answer.Text;
    return answer.Accepted;
}

}  // namespace zel
