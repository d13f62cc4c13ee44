// Benchmark of the server window under a large client list and a long log: the cost of one
// client-list report of N lines (the sink's side, on the library's thread while the server
// holds its list lock), of the window's reload until the list shows it and is painted, and
// of the log list that keeps N lines (filling it, then bursts of 100 lines, each until
// painted and followed by the list's scroll to its newest line, as the window does 300 ms
// after a burst), against a reference measured in the same run: turning the client-list
// text into a string and cutting it into its lines, the least work that any reload does.
//
//   zel_window_bench [N] [ROUNDS]        (default: 10000 lines, 20 rounds)
#include "tests/common/GuiApp.h"
#include "tests/server/FakeVantServer.h"

#include "hostkit/SettingsBootstrap.h"
#include "platform/WideString.h"
#include "server/SVR_FormMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zel;
using namespace zeltest;

namespace {

// The client-list text of n clients, as the server object formats it; round changes one
// line, so that each report is new.
std::u16string ClientListText(int n, int round)
{
    std::string text;
    char line[128];
    for (int i = 0; i < n; ++i) {
        std::snprintf(
            line, sizeof line, "%.16s:%.5d  %s@%s\r\n",
            ("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256))
                .c_str(),
            1024 + (i + round) % 60000, ("user" + std::to_string(i)).c_str(),
            ("host-" + std::to_string(i) + ".example").c_str());
        text += line;
    }
    return Utf8ToUtf16(text);
}

// A log line of the server: most are short, some run far past the window's edge.
std::string LogLineText(int i)
{
    if (i % 50 == 0)
        return "This must be the only server in the masked network space !... (ArpMask is 0xFFFF0000, line "
               + std::to_string(i) + ", the discovery answered from 10.63.4.2:32097 and 10.63.4.3:32097)";
    return "Client connected 10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ":"
           + std::to_string(1024 + i % 60000) + "  user" + std::to_string(i) + "@host-" + std::to_string(i);
}

// Adds count lines to the log list and waits until the list is laid out and painted.
double AddLogLines(TFormMainServer& window, QAbstractItemView* log, int& next, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        window.AddLog(LogLineText(next++), true);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    log->viewport()->repaint();
    return timer.nsecsElapsed() / 1e6;
}

// Selects the newest line of the log list, as the window's scroll timer does, and waits
// until the list has scrolled and is painted.
double ScrollToNewest(TFormMainServer& window, QAbstractItemView* log)
{
    QElapsedTimer timer;
    timer.start();
    window.ScrollLogToEnd();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    log->viewport()->repaint();
    return timer.nsecsElapsed() / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    GuiApp();
    RegIni = std::make_unique<TReginiObj>();
    RegIni->WriteValue("SERVER", "LogLineLimit", TValue(lines), false);
    ComPtr<TFakeVantServer> fake(new TFakeVantServer);
    TFormMainServer window([fake] { return ComPtr<IVantServer>(fake.Get()); });
    window.show();
    auto* list = window.findChild<QAbstractItemView*>("lbClients");
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents();

    std::vector<double> reference, report, reload;
    for (int round = 0; round < rounds; ++round) {
        const std::u16string text = ClientListText(lines, round);
        const std::string first = Utf16ToUtf8(text.substr(0, text.find(u'\r')));

        QElapsedTimer timer;
        timer.start();
        const QString whole = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
        const auto parts = QStringView(whole).split(u"\r\n", Qt::SkipEmptyParts);
        reference.push_back(timer.nsecsElapsed() / 1e6);
        if (parts.size() != lines)
            return 1;

        timer.restart();
        fake->Sink->ClientListChanged(text.c_str());
        report.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        while (list->model()->rowCount() != lines
               || list->model()->index(0, 0).data().toString().toStdString() != first) {
            QCoreApplication::processEvents();
        }
        list->viewport()->repaint();
        reload.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The log list: filled once to its limit, then bursts of 100 lines, each with its
    // truncation of the 100 oldest and followed by the scroll to the newest line.
    auto* log = window.findChild<QAbstractItemView*>("lbStatus");
    int next = 0;
    const double fill = AddLogLines(window, log, next, lines);
    ScrollToNewest(window, log);
    std::vector<double> burst, scroll;
    for (int round = 0; round < rounds; ++round) {
        burst.push_back(AddLogLines(window, log, next, 100));
        scroll.push_back(ScrollToNewest(window, log));
    }

    const double ref = Median(reference);
    std::printf("client list of %d lines, %d rounds (medians)\n", lines, rounds);
    std::printf("  reference (text to string, cut into lines): %8.3f ms\n", ref);
    std::printf("  report on the library's thread:             %8.3f ms  (%.2f x reference)\n", Median(report),
                Median(report) / ref);
    std::printf("  window reload until shown and painted:      %8.3f ms  (%.2f x reference)\n", Median(reload),
                Median(reload) / ref);
    std::printf("log list of %d lines\n", lines);
    std::printf("  filled with %d lines until painted:          %8.3f ms  (%.2f x reference)\n", lines, fill,
                fill / ref);
    std::printf("  a burst of 100 lines until painted (median): %8.3f ms  (%.2f x reference)\n", Median(burst),
                Median(burst) / ref);
    std::printf("  then the scroll to the newest line (median): %8.3f ms  (%.2f x reference)\n", Median(scroll),
                Median(scroll) / ref);
    window.close();
    return 0;
}
