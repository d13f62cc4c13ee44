// An image list for menus and tool bars that can hold ready-made images for the disabled
// state in a second list; without one, a disabled image is greyed the usual way.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <vector>

class QPainter;

namespace zel {

class TDoubleImageList : public QObject {
    Q_OBJECT

public:
    explicit TDoubleImageList(QObject* owner = nullptr);

    // Images to draw, at the same index, when an image is drawn disabled; not owned.
    QPointer<TDoubleImageList> DisabledImages;

    int Add(const QPixmap& image);
    int Count() const { return static_cast<int>(FImages.size()); }
    // The image at index, or an empty pixmap.
    QPixmap Image(int index) const;

    // Draws image index at (x, y): the image of DisabledImages when disabled and such a list
    // is assigned, else this list's own image, greyed when disabled. Draws nothing while
    // the list holds no image or has none at index.
    virtual void DoDraw(int index, QPainter& canvas, int x, int y, bool enabled) const;

    // An icon that draws image index through DoDraw, so the disabled form follows
    // DisabledImages as it is when drawn.
    QIcon Icon(int index) const;

private:
    std::vector<QPixmap> FImages;
};

}  // namespace zel
