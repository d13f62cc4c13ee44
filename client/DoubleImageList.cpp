/*
 * Keeps pixmaps by the index Add returns and draws one through DoDraw, either directly or from a
 * QIcon built by Icon. The icon's engine draws via DoDraw at the image's own size on a transparent
 * pixmap, treats every mode but Disabled as enabled, then scales to the size asked for, so the
 * disabled form follows DisabledImages when painted.
 */
#include "client/DoubleImageList.h"

#include <QIconEngine>
#include <QPainter>

namespace zel {

namespace {

// Paints one image of a list in the mode asked for.
class TDoubleImageIconEngine : public QIconEngine {
public:
    TDoubleImageIconEngine(const TDoubleImageList* list, int index) : FList(list), FIndex(index) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        // FList is a guarded pointer: once the list is destroyed it reads null and the icon yields
        // an empty pixmap.
        const QPixmap image = FList ? FList->Image(FIndex) : QPixmap();
        if (image.isNull() || size.isEmpty())
            return QPixmap();
        QPixmap result(image.size());
        result.fill(Qt::transparent);
        {
            QPainter canvas(&result);
            // FList is not null here, since a non-null image came from it.
            FList->DoDraw(FIndex, canvas, 0, 0, mode != QIcon::Disabled);
        }
        return result.size() == size ? result : result.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const QPixmap image = FList ? FList->Image(FIndex) : QPixmap();
        // Never larger than the image: a 16x16 image asked at 32x32 reports 16x16, and at 8x12
        // reports 8x8.
        return image.isNull() ? QSize() : image.size().scaled(size, Qt::KeepAspectRatio).boundedTo(image.size());
    }

    QIconEngine* clone() const override { return new TDoubleImageIconEngine(FList, FIndex); }

private:
    QPointer<const TDoubleImageList> FList;
    int FIndex;
};

}  // namespace

TDoubleImageList::TDoubleImageList(QObject* owner) : QObject(owner) {}

int TDoubleImageList::Add(const QPixmap& image)
{
    FImages.push_back(image);
    return Count() - 1;
}

QPixmap TDoubleImageList::Image(int index) const
{
    if (index < 0 || index >= Count())
        return QPixmap();
    return FImages[static_cast<size_t>(index)];
}

void TDoubleImageList::DoDraw(int index, QPainter& canvas, int x, int y, bool enabled) const
{
    if (FImages.empty())
        return;
    // enabled is passed as true so the disabled list draws its own image plain instead of greying
    // it again.
    if (DisabledImages && !enabled) {
        DisabledImages->DoDraw(index, canvas, x, y, true);
        return;
    }
    const QPixmap image = Image(index);
    if (image.isNull())
        return;
    canvas.drawPixmap(x, y, enabled ? image : QIcon(image).pixmap(image.size(), QIcon::Disabled));
}

QIcon TDoubleImageList::Icon(int index) const
{
    return QIcon(new TDoubleImageIconEngine(this, index));
}

}  // namespace zel
