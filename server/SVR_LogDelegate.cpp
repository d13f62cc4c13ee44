#include "server/SVR_LogDelegate.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace zel {

namespace {

constexpr int ICON_WIDTH = 16;
// The text starts 6 pixels right of the icon and keeps 2 pixels to its right.
constexpr int TEXT_MARGINS = 6 + 2;
constexpr int LATIN1_ALLOWANCE = 2;

}  // namespace

TLogItemDelegate::TLogItemDelegate(std::vector<QPixmap> icons, int iconRole, QAbstractItemView* view)
    : QStyledItemDelegate(view), FIcons(std::move(icons)), FIconRole(iconRole), FView(view)
{
    QAbstractItemModel* model = view->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (!parent.isValid())
            RowsInserted(first, last);
    });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    RowsRemoved(first, last);
            });
    connect(model, &QAbstractItemModel::modelReset, this, &TLogItemDelegate::MeasureAll);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TLogItemDelegate::MeasureAll);
    view->installEventFilter(this);
    MeasureAll();
}

void TLogItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    painter->fillRect(option.rect, option.palette.brush(group, selected ? QPalette::Highlight : QPalette::Base));

    int iconWidth = ICON_WIDTH;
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

QSize TLogItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The view takes one size for all rows (they are many): that of the widest line.
    return QSize(FWidest, ITEM_HEIGHT);
}

bool TLogItemDelegate::eventFilter(QObject* watched, QEvent* e)
{
    // The view is no editor: the base class's handling of editors does not apply to it.
    if (watched == FView) {
        if (e->type() == QEvent::FontChange)
            MeasureAll();
        return false;
    }
    return QStyledItemDelegate::eventFilter(watched, e);
}

int TLogItemDelegate::LineWidth(int row) const
{
    const QString text = FView->model()->index(row, 0).data(Qt::DisplayRole).toString();
    // Nearly every log line is Latin-1 text: the sum of its characters' advances costs far
    // less than laying the line out. Kerning may make the line a pixel or two narrower than
    // the sum, hardly ever wider; the allowance covers that.
    int width = LATIN1_ALLOWANCE;
    for (const QChar c : text) {
        if (c.unicode() >= FLatin1Advances.size())
            return FView->fontMetrics().horizontalAdvance(text) + ICON_WIDTH + TEXT_MARGINS;
        width += FLatin1Advances[c.unicode()];
    }
    return width + ICON_WIDTH + TEXT_MARGINS;
}

void TLogItemDelegate::RowsInserted(int first, int last)
{
    std::vector<int> added;
    added.reserve(static_cast<size_t>(last - first + 1));
    int widest = FWidest;
    for (int row = first; row <= last; ++row) {
        added.push_back(LineWidth(row));
        widest = std::max(widest, added.back());
    }
    FWidths.insert(FWidths.begin() + first, added.begin(), added.end());
    SetWidest(widest);
}

void TLogItemDelegate::RowsRemoved(int first, int last)
{
    const auto from = FWidths.begin() + first;
    const auto to = FWidths.begin() + last + 1;
    const bool hadWidest = std::find(from, to, FWidest) != to;
    FWidths.erase(from, to);
    // Only the loss of the widest line asks for a look at the others.
    if (hadWidest)
        SetWidest(FWidths.empty() ? 0 : *std::max_element(FWidths.begin(), FWidths.end()));
}

void TLogItemDelegate::MeasureAll()
{
    const QFontMetrics metrics = FView->fontMetrics();
    for (size_t c = 0; c < FLatin1Advances.size(); ++c)
        FLatin1Advances[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    const int rows = FView->model()->rowCount();
    FWidths.clear();
    FWidths.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row)
        FWidths.push_back(LineWidth(row));
    SetWidest(FWidths.empty() ? 0 : *std::max_element(FWidths.begin(), FWidths.end()));
}

void TLogItemDelegate::SetWidest(int widest)
{
    if (widest == FWidest)
        return;
    FWidest = widest;
    // The view lays its rows out again with the new width.
    emit sizeHintChanged(FView->model()->index(0, 0));
}

}  // namespace zel
