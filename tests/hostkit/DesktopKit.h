// The desktop around a window test of the programs: a stand-in for the window manager, which
// gives the focus to a window that appears and hands it back to the window below when the
// focused one goes, and (from tests/common) a user who answers the modal windows that open.
#pragma once

#include "tests/common/ModalAnswers.h"

#include "foundation/WindowPlace.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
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

// A window's frame once the window manager has framed and placed it: when it has stood
// still on the work area for a moment, or as it stands after a while.
inline QRect PlacedFrame(const QWidget* window)
{
    const QRect area = window->screen()->availableGeometry();
    QRect frame = zel::WindowFrame(window);
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
        QTest::qWait(150);
        const QRect now = zel::WindowFrame(window);
        if (now == frame && area.contains(now))
            break;
        frame = now;
    }
    return frame;
}

// "WxH+X+Y", for a test's message.
inline std::string RectText(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+"
           + std::to_string(r.y());
}

// Counts the message boxes that appear while it lives.
inline int CountShown(const std::vector<std::string>& shown, const std::string& className)
{
    return static_cast<int>(std::count(shown.begin(), shown.end(), className));
}

}  // namespace zeltest
