#include "server/SVR_LogDelegate.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace zel {

namespace {

constexpr int ICON_WIDTH = 16;
// The text starts 6 pixels right of the icon and keeps 2 pixels to its right.
constexpr int TEXT_MARGINS = 6 + 2;
constexpr int LATIN1_ALLOWANCE = 2;

}  // namespace

TLogItemDelegate::TLogItemDelegate(std::vector<QPixmap> icons, int iconRole, QAbstractItemView* view)
    : QStyledItemDelegate(view), FIcons(std::move(icons)), FIconRole(iconRole), FView(view), FModel(view->model())
{
    QAbstractItemModel* model = FModel;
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
    view->setHorizontalScrollBar(new TLogScrollBar(Qt::Horizontal));
    view->setVerticalScrollBar(new TLogScrollBar(Qt::Vertical));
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
    // The view takes one size for all rows (they are many): that of the widest line. It lays
    // its rows out again after every change of its rows and of its font, which are all that
    // change the widest line, and asks for the size afresh then; no change of size is
    // signalled, as that would lay all rows out once more for every new widest line.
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
    const QString text = FModel->index(row, 0).data(Qt::DisplayRole).toString();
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
    FWidths.insert(FWidths.begin() + first, static_cast<size_t>(last - first + 1), 0);
    for (int row = first; row <= last; ++row) {
        int& width = FWidths[static_cast<size_t>(row)];
        width = LineWidth(row);
        FWidest = std::max(FWidest, width);
    }
}

void TLogItemDelegate::RowsRemoved(int first, int last)
{
    const auto from = FWidths.begin() + first;
    const auto to = FWidths.begin() + last + 1;
    const bool hadWidest = std::find(from, to, FWidest) != to;
    FWidths.erase(from, to);
    // Only the loss of the widest line asks for a look at the others.
    if (hadWidest)
        FWidest = FWidths.empty() ? 0 : *std::max_element(FWidths.begin(), FWidths.end());
}

void TLogItemDelegate::MeasureAll()
{
    const QFontMetrics metrics = FView->fontMetrics();
    for (size_t c = 0; c < FLatin1Advances.size(); ++c)
        FLatin1Advances[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    const int rows = FModel->rowCount();
    FWidths.clear();
    FWidths.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row)
        FWidths.push_back(LineWidth(row));
    FWidest = FWidths.empty() ? 0 : *std::max_element(FWidths.begin(), FWidths.end());
}

TLogScrollBar::TLogScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

bool TLogScrollBar::event(QEvent* e)
{
    // Which part is highlighted under the mouse or pressed is the base class's own state,
    // out of the style option's sight; only these events change it. Everything else the
    // picture shows is in the style option. (Each scroll of the list also sends the bar a
    // timer event, which changes nothing on a bar that does not fade in and out.)
    switch (e->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::StyleChange: FPictureValid = false; break;
    default: break;
    }
    return QScrollBar::event(e);
}

void TLogScrollBar::sliderChange(SliderChange change)
{
    FPictureValid = false;
    QScrollBar::sliderChange(change);
}

void TLogScrollBar::paintEvent(QPaintEvent* e)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    if (underMouse() || isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton
        || style()->styleHint(QStyle::SH_ScrollBar_Transient, &option, this)) {
        FPictureValid = false;
        QScrollBar::paintEvent(e);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (!FPictureValid || !SamePicture(option, ratio)) {
        FPicture = QPixmap(size() * ratio);
        FPicture.setDevicePixelRatio(ratio);
        FPicture.fill(Qt::transparent);
        QPainter painter(&FPicture);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        FPictureOption = option;
        FPictureValid = true;
    }
    QPainter(this).drawPixmap(0, 0, FPicture);
}

bool TLogScrollBar::SamePicture(const QStyleOptionSlider& option, qreal ratio) const
{
    const QStyleOptionSlider& was = FPictureOption;
    return FPicture.devicePixelRatio() == ratio && option.rect == was.rect && option.state == was.state
           && option.direction == was.direction && option.palette.cacheKey() == was.palette.cacheKey()
           && option.orientation == was.orientation && option.minimum == was.minimum && option.maximum == was.maximum
           && option.sliderPosition == was.sliderPosition && option.sliderValue == was.sliderValue
           && option.singleStep == was.singleStep && option.pageStep == was.pageStep
           && option.upsideDown == was.upsideDown;
}

}  // namespace zel
