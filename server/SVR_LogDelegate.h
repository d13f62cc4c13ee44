// Draws one line of the server's log list: its icon at the left edge and the text beside
// it, in rows of a fixed height of 16 pixels.
#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

#include <vector>

namespace zel {

class TLogItemDelegate : public QStyledItemDelegate {
public:
    static constexpr int ITEM_HEIGHT = 16;

    // icons: the image list, indexed by the icon number of the item's icon role.
    TLogItemDelegate(std::vector<QPixmap> icons, int iconRole, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::vector<QPixmap> FIcons;
    int FIconRole;
};

}  // namespace zel
