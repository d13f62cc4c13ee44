#include "server/SVR_LogDelegate.h"

#include <QApplication>
#include <QPainter>

namespace zel {

TLogItemDelegate::TLogItemDelegate(std::vector<QPixmap> icons, int iconRole, QObject* parent)
    : QStyledItemDelegate(parent), FIcons(std::move(icons)), FIconRole(iconRole)
{
}

void TLogItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    painter->fillRect(option.rect, option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));

    int iconWidth = 16;
    const int icon = index.data(FIconRole).toInt();
    if (icon >= 0 && static_cast<size_t>(icon) < FIcons.size()) {
        const QPixmap& pixmap = FIcons[static_cast<size_t>(icon)];
        iconWidth = pixmap.width();
        painter->drawPixmap(option.rect.left() + 2, option.rect.top(), pixmap);
    }

    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(option.font);
    const QRect textRect(option.rect.left() + iconWidth + 6, option.rect.top(), option.rect.width() - iconWidth - 6,
                         option.rect.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize TLogItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    return QSize(option.fontMetrics.horizontalAdvance(text) + 16 + 8, ITEM_HEIGHT);
}

}  // namespace zel
