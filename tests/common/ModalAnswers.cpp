#include "tests/common/ModalAnswers.h"

#include "tests/common/GuiApp.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zeltest {

TModalAnswers::TModalAnswers(TUnexpected unexpected) : FUnexpected(unexpected)
{
    GuiApp();  // the timer needs the application's event loop
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start(20);
}

void TModalAnswers::Box(QMessageBox::StandardButton button)
{
    Then([this, button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << "a message box was expected";
        Texts.push_back(box->text().toStdString());
        box->button(button)->click();
    });
}

void TModalAnswers::Poll()
{
    // A window that becomes the active modal one again (after a box on top of it) is a new
    // appearance; so is a new window at the address of a closed one.
    QWidget* w = QApplication::activeModalWidget();
    if (w != FCurrent) {
        FCurrent = w;
        FAppeared.start();
        if (w)
            w->setProperty("zeltest-answered", false);
    }
    if (!w || !w->isVisible() || w->property("zeltest-answered").toBool())
        return;
    // A user answers the window that has the focus. A window manager gives it a moment
    // after the window appears; one that never gets it is answered all the same.
    if (!w->isActiveWindow() && !FAppeared.hasExpired(ACTIVATION_WAIT_MS))
        return;
    w->setProperty("zeltest-answered", true);
    ++FShown;
    if (FHandlers.empty()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ADD_FAILURE() << "unexpected modal window " << w->metaObject()->className() << " "
                      << w->objectName().toStdString() << " "
                      << (box ? box->text().toStdString() : w->windowTitle().toStdString());
        QTimer::singleShot(0, w, [w] {
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->done(QDialog::Rejected);
        });
        if (FUnexpected == TUnexpected::CloseAndQuit)
            QCoreApplication::exit(1);
        return;
    }
    auto handler = std::move(FHandlers.front());
    FHandlers.pop_front();
    // Run outside this timer's slot, so that a window the handler opens is seen too.
    QTimer::singleShot(0, w, [handler = std::move(handler), w] { handler(w); });
}

void RunOffTheGuiThread(const std::function<void()>& work)
{
    std::atomic<bool> done = false;
    std::thread thread([&] {
        work();
        done = true;
    });
    while (!done)
        QTest::qWait(10);
    thread.join();
}

void ResetQuit()
{
    // The application's own loop clears the quit state when it starts and when it ends.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace zeltest
