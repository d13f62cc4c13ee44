#include "hostkit/HostDialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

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
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
    if (ok)
        text = answer;
    return ok;
}

}  // namespace zel
