// The server program's images: the tray and application icon and the log list's icons,
// from the program's resource file.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zel {

// Makes the resources available (they live in a static library); safe to call repeatedly.
void InitServerResources();

QIcon ApplicationIcon();

// An icon of the log list's image list: the image with pure red (255, 0, 0) drawn transparent.
QPixmap LoadMaskedIcon(const QString& resource);

}  // namespace zel
