// The desktop around a window test of the programs: a stand-in for the window manager, which
// gives the focus to a window that appears and hands it back to the window below when the
// focused one goes, and a user who answers the modal windows that open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zeltest {

// Focus as a window manager moves it. Qt's offscreen platform activates a window when it is
// shown but leaves the focus where it was when the window goes; a desktop gives it back to
// the window that had it before. Installed for its lifetime.
class TWindowManager : public QObject {
public:
    TWindowManager() { qApp->installEventFilter(this); }
    ~TWindowManager() override { qApp->removeEventFilter(this); }
    TWindowManager(const TWindowManager&) = delete;
    TWindowManager& operator=(const TWindowManager&) = delete;

    // Every top-level window shown so far, in order (message boxes, dialogs, forms).
    std::vector<std::string> Shown;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !w->isWindow() || e->spontaneous())
            return false;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop)
            return false;
        if (e->type() == QEvent::Show) {
            Shown.push_back(w->metaObject()->className());
            FStack.removeAll(w);
            FStack.push_back(w);
            QPointer<QWidget> shown = w;
            QTimer::singleShot(0, this, [shown] {
                if (shown && shown->isVisible())
                    shown->activateWindow();
            });
        } else if (e->type() == QEvent::Hide) {
            FStack.removeAll(w);
            FStack.removeAll(nullptr);
            if (!FStack.isEmpty()) {
                QPointer<QWidget> below = FStack.last();
                QTimer::singleShot(0, this, [below] {
                    if (below && below->isVisible())
                        below->activateWindow();
                });
            }
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> FStack;
};

// Answers the modal windows that open, one handler per window, in order.
class TModalAnswers {
public:
    TModalAnswers()
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start(20);
    }
    void Then(std::function<void(QWidget*)> handler) { FHandlers.push_back(std::move(handler)); }
    // A message box: remember its text and press the button.
    void Box(QMessageBox::StandardButton button)
    {
        Then([this, button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << "a message box was expected";
            Texts.push_back(box->text().toStdString());
            box->button(button)->click();
        });
    }
    bool AllUsed() const { return FHandlers.empty(); }
    std::vector<std::string> Texts;

private:
    void Poll()
    {
        // A window that becomes the active modal one again (after a box on top of it) is
        // a new appearance; so is a new window at the address of a closed one.
        QWidget* w = QApplication::activeModalWidget();
        if (w != FCurrent) {
            FCurrent = w;
            if (w)
                w->setProperty("zeltest-answered", false);
        }
        if (!w || !w->isVisible() || w->property("zeltest-answered").toBool())
            return;
        w->setProperty("zeltest-answered", true);
        if (FHandlers.empty()) {
            // A window nobody expected: fail, and close it so that the test goes on.
            auto* box = qobject_cast<QMessageBox*>(w);
            ADD_FAILURE() << "unexpected modal window " << w->metaObject()->className() << " "
                          << (box ? box->text().toStdString() : w->windowTitle().toStdString());
            QTimer::singleShot(0, w, [w] {
                if (auto* dialog = qobject_cast<QDialog*>(w))
                    dialog->reject();
            });
            return;
        }
        auto handler = std::move(FHandlers.front());
        FHandlers.pop_front();
        // Run outside this timer's slot, so that a window the handler opens is seen too.
        QTimer::singleShot(0, w, [handler = std::move(handler), w] { handler(w); });
    }

    QTimer FTimer;
    QPointer<QWidget> FCurrent;
    std::deque<std::function<void(QWidget*)>> FHandlers;
};

// Counts the message boxes that appear while it lives.
inline int CountShown(const std::vector<std::string>& shown, const std::string& className)
{
    return static_cast<int>(std::count(shown.begin(), shown.end(), className));
}

}  // namespace zeltest
