// Helpers of the server program's window tests: reading the log list, waiting with the event
// loop running (the program's boxes are recorded by TBoxRecorder).
#pragma once

#include "server/SVR_FormMain.h"
#include "tests/common/ModalAnswers.h"
#include "tests/common/TestFiles.h"

#include <QListView>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zeltest {

inline QListWidget* LogList(QWidget& window)
{
    return window.findChild<QListWidget*>("lbStatus");
}

inline std::vector<std::string> LogLines(QWidget& window)
{
    std::vector<std::string> lines;
    QListWidget* list = LogList(window);
    for (int i = 0; i < list->count(); ++i)
        lines.push_back(list->item(i)->text().toStdString());
    return lines;
}

inline QListView* ClientList(QWidget& window)
{
    return window.findChild<QListView*>("lbClients");
}

inline std::vector<std::string> ClientLines(QWidget& window)
{
    std::vector<std::string> lines;
    QAbstractItemModel* model = ClientList(window)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        lines.push_back(model->index(row, 0).data().toString().toStdString());
    return lines;
}

// Selects a line of the client list, as a click on it does.
inline void SelectClientLine(QWidget& window, int row)
{
    QListView* list = ClientList(window);
    list->setCurrentIndex(list->model()->index(row, 0));
}

inline int LogIcon(QWidget& window, int row)
{
    return LogList(window)->item(row)->data(zel::LOG_ICON_ROLE).toInt();
}

// The row of the first log line that ends with text (after its time stamp), or -1.
inline int FindLogLine(QWidget& window, const std::string& text, int from = 0)
{
    const std::vector<std::string> lines = LogLines(window);
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

inline int CountLogLines(QWidget& window, const std::string& text)
{
    int count = 0;
    for (int row = FindLogLine(window, text); row >= 0; row = FindLogLine(window, text, row + 1))
        ++count;
    return count;
}

// Runs the event loop until the condition holds or the time is up; the condition's result.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace zeltest
