/*
 * Converts program texts for Qt controls, takes the program's base name from its executable path,
 * and centres windows on their screen.
 */
#include "hostkit/HostTexts.h"

#include "foundation/StdPasBib.h"
#include "foundation/WindowPlace.h"

#include <QFileInfo>
#include <QScreen>
#include <QWidget>

namespace zel {

QString QtText(const std::string& text)
{
    QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    result.replace("\r\n", "\n");
    return result;
}

std::string ExeBaseName()
{
    return QFileInfo(QString::fromStdString(GetExeName())).completeBaseName().toStdString();
}

void CenterOnScreen(QWidget* window)
{
    // A window without a screen is left where it is.
    if (const QScreen* screen = window->screen())
        CentreWindowFrame(window, screen->availableGeometry());
}

}  // namespace zel
