// The double image list: a disabled image is the given one when a second list is assigned,
// else the usual greyed image.
#include "client/DoubleImageList.h"

#include "tests/common/GuiApp.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

using namespace zel;

namespace {

QPixmap Filled(QColor colour)
{
    QPixmap p(16, 16);
    p.fill(colour);
    return p;
}

QImage Drawn(const TDoubleImageList& list, int index, bool enabled)
{
    QPixmap canvas(16, 16);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        list.DoDraw(index, painter, 0, 0, enabled);
    }
    return canvas.toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage Image(const QPixmap& p)
{
    return p.toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(GuiDoubleImageList, DisabledImagesComeFromTheSecondList)
{
    zeltest::GuiApp();
    TDoubleImageList list;
    TDoubleImageList disabled;
    const QImage blank = Drawn(list, 0, true);
    EXPECT_EQ(Drawn(list, 0, false), blank) << "a list without images draws nothing";

    list.Add(Filled(Qt::red));
    list.Add(Filled(Qt::blue));
    disabled.Add(Filled(Qt::yellow));
    disabled.Add(Filled(Qt::green));

    // Without a second list: the image itself, and a greyed form when disabled.
    EXPECT_EQ(Drawn(list, 1, true), Image(Filled(Qt::blue)));
    const QImage greyed = Drawn(list, 1, false);
    EXPECT_NE(greyed, Image(Filled(Qt::blue)));
    EXPECT_NE(greyed, Image(Filled(Qt::green)));
    EXPECT_EQ(Drawn(list, 7, true), blank) << "no image at that index";

    // With one: the image of the same index, not greyed further.
    list.DisabledImages = &disabled;
    EXPECT_EQ(Drawn(list, 1, false), Image(Filled(Qt::green)));
    EXPECT_EQ(Drawn(list, 0, false), Image(Filled(Qt::yellow)));
    EXPECT_EQ(Drawn(list, 1, true), Image(Filled(Qt::blue)));

    // Menus draw through the icons, which follow the list as it is when drawn.
    QMenu menu;
    QAction* action = menu.addAction(list.Icon(1), "item");
    action->setEnabled(false);
    EXPECT_EQ(Image(action->icon().pixmap(QSize(16, 16), QIcon::Disabled)), Image(Filled(Qt::green)));
    list.DisabledImages = nullptr;
    EXPECT_EQ(Image(action->icon().pixmap(QSize(16, 16), QIcon::Disabled)), greyed);
    EXPECT_EQ(Image(action->icon().pixmap(QSize(16, 16), QIcon::Normal)), Image(Filled(Qt::blue)));
}
