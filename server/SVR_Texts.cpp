#include "server/SVR_Texts.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

namespace zel {

std::string LongTimeText()
{
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::LongFormat);
    // The long format of this platform names the time zone ("t"), which a log line does not need.
    static const QRegularExpression zone("\\s*\\bt\\b\\s*");
    format.replace(zone, " ");
    return locale.toString(QTime::currentTime(), format.trimmed()).toStdString();
}

}  // namespace zel
