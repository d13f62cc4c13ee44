// Draws one line of the server's log list: its icon at the left edge and the text beside
// it, in rows of a fixed height of 16 pixels. Every row is as wide as the widest line, which
// it keeps track of as lines come and go, so that the list scrolls sideways to the end of
// its longest line without measuring every line at each change.
#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

#include <array>
#include <vector>

class QAbstractItemView;

namespace zel {

class TLogItemDelegate : public QStyledItemDelegate {
public:
    static constexpr int ITEM_HEIGHT = 16;

    // icons: the image list, indexed by the icon number of the item's icon role. The
    // delegate draws the lines of view, whose model it follows.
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
    void SetWidest(int widest);

    std::vector<QPixmap> FIcons;
    int FIconRole;
    QAbstractItemView* FView;
    std::array<int, 256> FLatin1Advances{};  // in the view's font
    std::vector<int> FWidths;                // of each row, in the model's order
    int FWidest = 0;
};

}  // namespace zel
