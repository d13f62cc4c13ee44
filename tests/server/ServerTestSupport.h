// Helpers of the server program's window tests: answering and recording the program's
// boxes, reading the log list, waiting with the event loop running.
#pragma once

#include "hostkit/HostDialogs.h"
#include "server/SVR_FormMain.h"

#include <QListView>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace zeltest {

// Records every box the program shows and answers input boxes from a queue (an empty
// queue cancels them). Installed for its lifetime.
class TBoxRecorder {
public:
    TBoxRecorder()
    {
        zel::SetBoxHook([this](const zel::TBoxRequest& request) {
            Boxes.push_back(request);
            if (request.Kind != zel::TBoxKind::Input)
                return zel::TBoxAnswer{};
            if (Answers.empty())
                return zel::TBoxAnswer{false, QString()};
            zel::TBoxAnswer answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
    }
    ~TBoxRecorder() { zel::SetBoxHook({}); }
    TBoxRecorder(const TBoxRecorder&) = delete;
    TBoxRecorder& operator=(const TBoxRecorder&) = delete;

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const zel::TBoxRequest& box : Boxes)
            texts.push_back(box.Text.toStdString());
        return texts;
    }

    std::vector<zel::TBoxRequest> Boxes;
    std::deque<zel::TBoxAnswer> Answers;
};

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
    return LogList(window)->item(row)->data(zel::LogIconRole).toInt();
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

// A new folder of its own under the temporary folder, ending with "/" (tests run in
// parallel, so no two share a path).
inline std::string NewTempDir(const char* stem)
{
    std::string pattern = testing::TempDir() + stem + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return testing::TempDir();
    return pattern + "/";
}

// Runs the event loop until the condition holds or the time is up; the condition's result.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace zeltest
