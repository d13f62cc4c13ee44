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

TBoxHook& Hook()
{
    static TBoxHook hook;
    return hook;
}

const char* KindName(TBoxKind kind)
{
    switch (kind) {
    case TBoxKind::Information: return "Information";
    case TBoxKind::Warning: return "Warning";
    case TBoxKind::Error: return "Error";
    case TBoxKind::Question: return "Question";
    case TBoxKind::Input: return "Input";
    }
    return "";
}

QMessageBox::Icon IconOf(TBoxKind kind)
{
    switch (kind) {
    case TBoxKind::Warning: return QMessageBox::Warning;
    case TBoxKind::Error: return QMessageBox::Critical;
    case TBoxKind::Question: return QMessageBox::Question;
    default: return QMessageBox::Information;
    }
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

void SetBoxHook(TBoxHook hook)
{
    Hook() = std::move(hook);
}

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
        return TBoxAnswer{request.Kind != TBoxKind::Input && request.Kind != TBoxKind::Question, QString()};
    });
    return true;
}

void ShowMessageBox(QWidget* parent, TBoxKind kind, const QString& title, const QString& text)
{
    if (Hook()) {
        Hook()(TBoxRequest{kind, title, text});
        return;
    }
    QMessageBox box(IconOf(kind), title, text, QMessageBox::Ok, parent);
    box.exec();
}

void ShowMessage(QWidget* parent, const QString& text)
{
    ShowMessageBox(parent, TBoxKind::Information, QApplication::applicationName(), text);
}

bool AskYesNo(QWidget* parent, const QString& title, const QString& text)
{
    if (Hook())
        return Hook()(TBoxRequest{TBoxKind::Question, title, text}).Accepted;
    QMessageBox box(IconOf(TBoxKind::Question), title, text, QMessageBox::Yes | QMessageBox::No, parent);
    return box.exec() == QMessageBox::Yes;
}

bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& text)
{
    if (Hook()) {
        const TBoxAnswer answer = Hook()(TBoxRequest{TBoxKind::Input, caption, prompt});
        if (answer.Accepted)
            text = answer.Text;
        return answer.Accepted;
    }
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
    if (box.exec() != QDialog::Accepted)
        return false;
    text = box.textValue();
    return true;
}

}  // namespace zel
