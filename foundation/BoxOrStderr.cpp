/*
 * Sends every message box through AskBox. Without a Qt widget application on the calling thread,
 * the request becomes one line on standard error and an answer with Accepted false. Otherwise an
 * installed hook answers, and only when there is no hook does the caller's show function run the
 * real box. The hook is a function-local static, so it exists before its first use.
 */
#include "foundation/BoxOrStderr.h"

#include "platform/Pump.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace zel {

namespace {

TBoxHook& Hook()
{
    static TBoxHook hook;
    return hook;
}

QMessageBox::Icon IconOf(TBoxKind kind)
{
    switch (kind) {
    case TBoxKind::Warning: return QMessageBox::Warning;
    case TBoxKind::Error: return QMessageBox::Critical;
    case TBoxKind::Question: return QMessageBox::Question;
    case TBoxKind::Plain: return QMessageBox::NoIcon;
    // Information and Input both land here, so an input box gets the information icon.
    default: return QMessageBox::Information;
    }
}

}  // namespace

void SetBoxHook(TBoxHook hook)
{
    Hook() = std::move(hook);
}

bool CanShowBox()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && IsGuiThread();
}

TBoxAnswer AskBox(const TBoxRequest& request, const std::function<TBoxAnswer()>& show)
{
    if (!CanShowBox()) {
        const QString line = request.Title.isEmpty() ? request.Text : request.Title + ": " + request.Text;
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
        return TBoxAnswer{false, QString(), QString()};
    }
    if (Hook())
        return Hook()(request);
    return show();
}

void ShowMessageBox(QWidget* parent, TBoxKind kind, const QString& title, const QString& text)
{
    AskBox(TBoxRequest{kind, title, text, {QStringLiteral("OK")}}, [&] {
        QMessageBox box(IconOf(kind), title, text, QMessageBox::Ok, parent);
        box.exec();
        return TBoxAnswer{};
    });
}

}  // namespace zel
