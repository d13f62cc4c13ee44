#include "server/SVR_Texts.h"

#include "foundation/StdPasBib.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QTime>
#include <QWidget>

namespace zel {

QString QtText(const std::string& text)
{
    QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    result.replace("\r\n", "\n");
    return result;
}

std::string LongTimeText()
{
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::LongFormat);
    // The long format of this platform names the time zone ("t"), which a log line does not need.
    static const QRegularExpression zone("\\s*\\bt\\b\\s*");
    format.replace(zone, " ");
    return locale.toString(QTime::currentTime(), format.trimmed()).toStdString();
}

std::string ExeBaseName()
{
    return QFileInfo(QString::fromStdString(GetExeName())).completeBaseName().toStdString();
}

void CenterOnScreen(QWidget* window)
{
    if (const QScreen* screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

}  // namespace zel
