/*
 * Loads the program's images from its compiled-in resources, registering them on first use, and
 * makes pure red transparent in the icons the windows draw.
 */
#include "server/SVR_Resources.h"

#include <QBitmap>

// Qt's resource initialiser has to be called outside any namespace.
static void InitZelResource()
{
    Q_INIT_RESOURCE(ZEL);
}

namespace zel {

void InitServerResources()
{
    // A function-local static is initialised once, on the first call, so the resource is
    // registered only once.
    static const bool done = (InitZelResource(), true);
    (void)done;
}

QIcon ApplicationIcon()
{
    InitServerResources();
    QIcon icon;
    icon.addPixmap(LoadMaskedIcon(":/zel/images/zel16.png"));
    icon.addPixmap(LoadMaskedIcon(":/zel/images/zel32.png"));
    return icon;
}

QPixmap LoadMaskedIcon(const QString& resource)
{
    InitServerResources();
    QPixmap pixmap(resource);
    // A missing resource gives a null pixmap, which is returned without a mask.
    if (!pixmap.isNull())
        pixmap.setMask(pixmap.createMaskFromColor(QColor(255, 0, 0), Qt::MaskInColor));
    return pixmap;
}

}  // namespace zel
