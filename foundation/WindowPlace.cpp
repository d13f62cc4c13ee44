#include "foundation/WindowPlace.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimerEvent>
#include <QWidget>
#include <QWindow>

namespace zel {

namespace {

// How often and how long a placed window is watched for the frame its window manager gives
// it. The frame comes within a few event-loop turns; without a window manager it never does.
constexpr int FRAME_POLL_MS = 20;
constexpr qint64 FRAME_WAIT_MS = 3000;
constexpr qint64 FRAME_SETTLE_MS = 200;

QMargins MarginsOf(const QWindow* window)
{
    return window && window->handle() ? window->frameMargins() : QMargins();
}

// The frame a window of the program gets before its own is known: that of another framed
// window of the program (not self), which the window manager decorates alike.
QMargins LikelyMargins(const QWindow* self)
{
    for (const QWindow* other : QGuiApplication::topLevelWindows()) {
        if (other == self || !other->isVisible() || other->type() == Qt::Popup
            || other->type() == Qt::ToolTip)
            continue;
        const QMargins margins = MarginsOf(other);
        if (!margins.isNull())
            return margins;
    }
    return QMargins();
}

QRect WorkAreaOf(const QRect& frame, const QWidget* window)
{
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The frame moved inside area; one larger than the area keeps its title bar on it.
QPoint KeptOn(const QRect& area, QRect frame)
{
    if (area.isEmpty())
        return frame.topLeft();
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    return frame.topLeft();
}

// Places its window with the frame it is taken to have, and again once the window manager
// has told the real one, until the frame stands where it was placed. It goes then, when the
// window is hidden, or when no frame came in time.
class TFramePlacer : public QObject {
public:
    TFramePlacer(QWidget* window, TFramePlace place) : QObject(window), FWindow(window), FPlace(std::move(place))
    {
        setObjectName(QStringLiteral("zelFramePlacer"));
        FWaited.start();
        Place(LikelyMargins(window->windowHandle()));
        window->installEventFilter(this);
        FPoll.start(FRAME_POLL_MS, this);
    }

    // Stops watching; the placer goes.
    void Done()
    {
        FDone = true;
        FPoll.stop();
        FWindow->removeEventFilter(this);
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != FWindow || FPlacing)
            return false;
        if (e->type() == QEvent::Hide) {
            Done();
        } else if (e->type() == QEvent::Move && !e->spontaneous()) {
            // The program placed the window itself (the window system's moves come as
            // spontaneous events): it keeps that place.
            Done();
        } else if (e->type() == QEvent::Move || e->type() == QEvent::Resize) {
            Check();
        }
        return false;
    }

    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() == FPoll.timerId())
            Check();
    }

private:
    void Place(const QMargins& margins)
    {
        FUsed = margins;
        FSettled.invalidate();
        ++FPlacements;
        // No larger than the work area of the screen it is on, as far as its minimum size
        // lets it: a window that grows with its content keeps all of it on the screen.
        QSize size = FWindow->size();
        const QRect area = WorkAreaOf(FWindow->geometry().marginsAdded(margins), FWindow);
        if (!area.isEmpty())
            size = size.boundedTo(area.size().shrunkBy(margins)).expandedTo(FWindow->minimumSize());
        const QSize frameSize = size.grownBy(margins);
        const QRect frame(FPlace(frameSize), frameSize);
        FWanted = KeptOn(WorkAreaOf(frame, FWindow), frame);
        // The window's own rectangle: the window manager keeps it where it is put, and the
        // frame goes round it.
        FPlacing = true;
        FWindow->setGeometry(QRect(FWanted + QPoint(margins.left(), margins.top()), size));
        FPlacing = false;
    }

    void Check()
    {
        if (FDone || FPlacing)
            return;
        if (FWaited.elapsed() > FRAME_WAIT_MS || FPlacements > MAX_PLACEMENTS) {
            Done();
            return;
        }
        // While the window manager frames the window the system may report passing values:
        // a frame counts once all its sides are known, and the placement is done once the
        // frame has stood for a moment where it was placed.
        const QMargins margins = MarginsOf(FWindow->windowHandle());
        if (margins.isNull() || margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
            return;
        if (margins != FUsed) {
            Place(margins);
            return;
        }
        if (FWindow->geometry().topLeft() - QPoint(margins.left(), margins.top()) != FWanted) {
            // Moved before the frame stood where it belongs: the window manager's doing. Moved
            // after: the user's, and the window keeps that place.
            if (FSettled.isValid())
                Done();
            else
                Place(margins);
            return;
        }
        if (!FSettled.isValid())
            FSettled.start();
        else if (FSettled.hasExpired(FRAME_SETTLE_MS))
            Done();
    }

    // Placements of one window at most: one with the frame taken, one with its own, and a
    // few more for passing frames or where the window manager moved it in between.
    static constexpr int MAX_PLACEMENTS = 8;

    QWidget* FWindow;
    TFramePlace FPlace;
    QMargins FUsed;
    QPoint FWanted;  // the frame's top-left
    QBasicTimer FPoll;
    QElapsedTimer FWaited;
    QElapsedTimer FSettled;  // since the frame stood where it was placed
    int FPlacements = 0;
    bool FPlacing = false;
    bool FDone = false;
};

}  // namespace

void PlaceWindowFrame(QWidget* window, TFramePlace place)
{
    if (!window || !place)
        return;
    // A new placement replaces one that still waits for the frame.
    for (QObject* child : window->children())
        if (auto* old = dynamic_cast<TFramePlacer*>(child))
            old->Done();
    new TFramePlacer(window, std::move(place));
}

QPoint CentredOn(const QRect& area, const QSize& frameSize)
{
    return QPoint(area.x() + area.width() / 2 - frameSize.width() / 2,
                  area.y() + area.height() / 2 - frameSize.height() / 2);
}

void CentreWindowFrame(QWidget* window, const QRect& area)
{
    PlaceWindowFrame(window, [area](const QSize& frame) { return CentredOn(area, frame); });
}

QRect WindowFrame(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle && handle->handle() ? handle->frameGeometry() : window->frameGeometry();
}

QRect FrameOrScreen(const QWidget* over)
{
    if (over)
        return WindowFrame(over->window());
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

QSize WorkAreaRoom(const QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return screen->availableGeometry().size().shrunkBy(LikelyMargins(nullptr));
}

}  // namespace zel
