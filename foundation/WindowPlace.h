// Places a top-level window by its frame (title bar and borders included), kept on the
// work area of its screen. Call it from the window's show event, once its size is final.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QScreen;
class QWidget;

namespace zel {

// Where the frame's top-left corner goes, given the frame's size. It is asked at each
// placement, so it may look at other windows as they stand then.
using TFramePlace = std::function<QPoint(const QSize& frameSize)>;

// Places the window's frame where place says, moved inside the work area of the screen it
// lands on, and no larger than that work area as far as the window's minimum size lets it
// (a window that grows with its content keeps all of it on the screen). A window manager
// frames a window only after it appears: until then the frame is taken to be like that of
// the program's other framed windows, and the window is placed once more when its own frame
// is known.
void PlaceWindowFrame(QWidget* window, TFramePlace place);

// The top-left corner of a frame of that size centred on area (halves truncated toward zero).
QPoint CentredOn(const QRect& area, const QSize& frameSize);

// The frame centred on area.
void CentreWindowFrame(QWidget* window, const QRect& area);

// A window's frame on the screen, as far as the window system has told it.
QRect WindowFrame(const QWidget* window);

// What a box of over's is centred on: the frame of over's window, or the primary screen
// when there is none.
QRect FrameOrScreen(const QWidget* over);

// The largest window whose frame fits on the work area of the screen (the primary one when
// none is given), the frame taken to be like that of the program's other framed windows: what
// a window that grows with its content can show before it is placed, which keeps it within.
QSize WorkAreaRoom(const QScreen* screen);

}  // namespace zel
