// Helpers of the server program's window tests: reading the log list, waiting with the event
// loop running (the program's boxes are recorded by TBoxRecorder).
#pragma once

#include "server/SVR_FormMain.h"
#include "tests/common/ModalAnswers.h"
#include "tests/common/TestFiles.h"

#include <QListView>
#include <QListWidget>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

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

// A plain TCP connection to the server's command port, as a client before its login.
class TRawClient {
public:
    TRawClient(const std::string& address, int port)
    {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        Connected = ::connect(FFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        sockaddr_in own{};
        socklen_t length = sizeof own;
        getsockname(FFd, reinterpret_cast<sockaddr*>(&own), &length);
        OwnPort = ntohs(own.sin_port);
    }
    ~TRawClient() { close(FFd); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    // True once the server has closed the connection (everything it sent is read first).
    bool ClosedByServer()
    {
        pollfd p{FFd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            char buffer[512];
            const ssize_t got = read(FFd, buffer, sizeof buffer);
            if (got <= 0)
                return true;
        }
        return false;
    }

    // Reads until the server closes the connection: 0 for an orderly close, else the errno
    // (ECONNRESET for a reset, EAGAIN when nothing came in time).
    int WaitForClose(int timeoutMs)
    {
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(FFd, buffer, sizeof buffer, 0);
            if (n == 0)
                return 0;
            if (n < 0)
                return errno;
        }
    }

    void Send(const std::string& bytes) { ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // n bytes, or what came before the time-out or the close.
    std::string Read(size_t n, int timeoutMs = 5000)
    {
        std::string got;
        pollfd p{FFd, POLLIN, 0};
        while (got.size() < n && poll(&p, 1, timeoutMs) == 1) {
            char buffer[512];
            const ssize_t r = read(FFd, buffer, std::min(sizeof buffer, n - got.size()));
            if (r <= 0)
                break;
            got.append(buffer, static_cast<size_t>(r));
        }
        return got;
    }

    bool Connected = false;
    int OwnPort = 0;

private:
    int FFd = -1;
};

// Runs the event loop until the condition holds or the time is up; the condition's result.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace zeltest
