// Draws the server's log list: each line with its icon at the left edge and the text beside
// it, in rows of a fixed height of 16 pixels, every row as wide as the widest line, and the
// list's scroll bars, which keep their picture while they do not change.
#pragma once

#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>

#include <array>
#include <vector>

class QAbstractItemModel;
class QAbstractItemView;

namespace zel {

class TLogItemDelegate : public QStyledItemDelegate {
public:
    static constexpr int ITEM_HEIGHT = 16;

    // icons: the image list, indexed by the icon number of the item's icon role. The
    // delegate draws the lines of view, whose model it follows, and gives view its scroll
    // bars (TLogScrollBar).
    TLogItemDelegate(std::vector<QPixmap> icons, int iconRole, QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The width of the widest line with its icon and margins.
    int WidestLine() const { return FWidest; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    int LineWidth(int row) const;
    void RowsInserted(int first, int last);
    void RowsRemoved(int first, int last);
    void MeasureAll();

    std::vector<QPixmap> FIcons;
    int FIconRole;
    // The view is only a widget here: its model, deleted with the view's children, resets
    // itself when the view's own destructor has already run.
    QWidget* FView;
    QAbstractItemModel* FModel;
    std::array<int, 256> FLatin1Advances{};  // in the view's font
    std::vector<int> FWidths;                // of each row, in the model's order
    int FWidest = 0;
};

// A scroll bar that draws itself from its last picture while nothing it shows has changed.
// The list lays its scroll bars out again whenever the range of either one changes (with
// every burst of log lines), and that repaints both bars though neither has changed; the
// style's drawing of a bar as wide as the list costs about a millisecond, as its long
// outlines go to the painting threads in many pieces. The bar draws itself afresh after any
// change of its values, size, state, palette or style, and leaves its drawing to the base
// class while the mouse is over it or a button is down, or under a style whose bars fade.
class TLogScrollBar : public QScrollBar {
public:
    explicit TLogScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void sliderChange(SliderChange change) override;

private:
    bool SamePicture(const QStyleOptionSlider& option, qreal ratio) const;

    QPixmap FPicture;
    QStyleOptionSlider FPictureOption;  // what the picture shows
    bool FPictureValid = false;
};

}  // namespace zel
