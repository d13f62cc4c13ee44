// The programs' event sink: what a storm of library calls posts to the window, and a sink
// that outlives its window.
#include "hostkit/HostEventSink.h"
#include "hostkit/HostEvents.h"

#include "tests/common/GuiApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace zel;

namespace {

// A window's stand-in: counts what is posted to it.
class TReceiver : public QObject {
public:
    std::map<int, int> Posted;  // WM_VANTLOG, or the command of a WM_VANTCMD

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == WM_VANTLOG)
            ++Posted[0];
        else if (e->type() == WM_VANTCMD)
            ++Posted[static_cast<TVantCmdEvent*>(e)->Cmd];
        return QObject::event(e);
    }
};

// A window's stand-in that takes what is posted as the windows do: it shows the waiting log
// lines, and tells the sink of each command it took, so that the next one is posted.
class TTakingReceiver : public QObject {
public:
    THostEventSink* Sink = nullptr;
    int Lines = 0;
    int Commands = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == WM_VANTLOG) {
            Sink->ShowLogLines([this](int32_t, const std::string&) { ++Lines; });
            return true;
        }
        if (e->type() == WM_VANTCMD) {
            ++Commands;
            Sink->CommandTaken(static_cast<TVantCmdEvent*>(e)->Cmd);
            return true;
        }
        return QObject::event(e);
    }
};

}  // namespace

// The window takes the events while the library's threads go on posting them.
TEST(GuiHostEventSink, TheWindowTakesEventsWhileTheLibraryPosts)
{
    zeltest::GuiApp();
    TTakingReceiver receiver;
    ComPtr<THostEventSink> sink(new THostEventSink(&receiver));
    receiver.Sink = sink.Get();
    constexpr int THREADS = 4;
    constexpr int CALLS = 1000;
    std::atomic<int> running{THREADS};
    std::vector<std::thread> library;
    for (int t = 0; t < THREADS; ++t) {
        library.emplace_back([&] {
            for (int i = 0; i < CALLS; ++i) {
                sink->PeerConnected(u"Tach");
                sink->LogMessage(0, u"line");
            }
            --running;
        });
    }
    while (running.load() > 0)
        QCoreApplication::processEvents();
    for (std::thread& thread : library)
        thread.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (receiver.Lines < THREADS * CALLS && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents();
    EXPECT_EQ(receiver.Lines, THREADS * CALLS);
    EXPECT_GE(receiver.Commands, 1);
    sink->Detach();
}

TEST(GuiHostEventSink, AStormOfReportsPostsOneEventOfEachKindUntilItIsTaken)
{
    zeltest::GuiApp();
    TReceiver receiver;
    ComPtr<THostEventSink> sink(new THostEventSink(&receiver));
    // Thousands of clients log in: a list report, a peer event and a log line each.
    std::vector<std::thread> library;
    for (int t = 0; t < 4; ++t) {
        library.emplace_back([&, t] {
            for (int i = 0; i < 2500; ++i) {
                const std::u16string line = u"client " + std::u16string(1, char16_t(u'0' + t));
                sink->ClientListChanged(line.c_str());
                sink->PeerConnected(u"Tach");
                sink->LogMessage(0, line.c_str());
            }
        });
    }
    for (std::thread& thread : library)
        thread.join();
    sink->ClientListChanged(u"10.0.0.1:01234  last@pc\r\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.Posted, (std::map<int, int>{{0, 1}, {vcClientListChanged, 1}, {vcInfoChanged, 1}}));

    // The window takes the newest list once; a new report then posts again.
    sink->CommandTaken(vcClientListChanged);
    std::u16string text;
    ASSERT_TRUE(sink->TakeClientListText(text));
    EXPECT_EQ(text, u"10.0.0.1:01234  last@pc\r\n");
    EXPECT_FALSE(sink->TakeClientListText(text));
    sink->ClientListChanged(u"");
    sink->PeerConnected(u"Tach");
    sink->CommandTaken(vcInfoChanged);
    sink->PeerDisconnected();
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.Posted[vcClientListChanged], 2);
    EXPECT_EQ(receiver.Posted[vcInfoChanged], 2);
    ASSERT_TRUE(sink->TakeClientListText(text));
    EXPECT_EQ(text, u"");
    // 10,000 lines wait for the window (no limits set), in order.
    EXPECT_EQ(sink->LogQueue().Waiting(), 10000u);
}

TEST(GuiHostEventSink, ALibraryThreadMayOutliveTheWindow)
{
    zeltest::GuiApp();
    ComPtr<THostEventSink> sink;
    {
        TReceiver receiver;
        sink = ComPtr<THostEventSink>(new THostEventSink(&receiver));
        sink->LogMessage(0, u"before");
        sink->Detach();
    }
    // The library still holds its reference: every call is a no-op, nothing reaches the
    // window that is gone (the sanitizer build would see it).
    std::thread([sink] {
        sink->LogMessage(1, u"after");
        sink->ClientListChanged(u"x");
        sink->PeerDisconnected();
    }).join();
    QCoreApplication::processEvents();
    std::u16string text;
    EXPECT_FALSE(sink->TakeClientListText(text));
    EXPECT_EQ(sink->LogQueue().Waiting(), 1u);
}
