#include "hostkit/HostEventSink.h"

#include "hostkit/HostEvents.h"

#include "foundation/LogBook.h"
#include "platform/Guard.h"
#include "platform/PostEvent.h"
#include "platform/Tick.h"
#include "platform/WideString.h"

#include <QEvent>

namespace zel {

namespace {

// What fails inside a call of the library goes to the log book; nothing goes back to it.
TLogBookReport SinkReport(const char* method)
{
    return {"THostEventSink.", method};
}

}  // namespace

void THostEventSink::Detach()
{
    std::lock_guard<std::mutex> hold(FLock);
    FReceiver = nullptr;
}

void THostEventSink::CommandTaken(int32_t cmd)
{
    std::lock_guard<std::mutex> hold(FLock);
    if (cmd == vcClientListChanged)
        FListPending = false;
    else if (cmd == vcInfoChanged)
        FInfoPending = false;
}

bool THostEventSink::TakeClientListText(std::u16string& text)
{
    std::lock_guard<std::mutex> hold(FLock);
    if (!FClientListNew)
        return false;
    FClientListNew = false;
    text = std::move(FClientListText);
    FClientListText.clear();
    return true;
}

// The library calls from its own threads; nothing may be thrown back into it.
void THostEventSink::ClientListChanged(const char16_t* list)
{
    GuardedVoid(SinkReport("ClientListChanged"), [&] {
        // Copied as it comes: the server holds its list lock during this call.
        std::u16string text = list ? std::u16string(list) : std::u16string();
        std::lock_guard<std::mutex> hold(FLock);
        if (!FReceiver)
            return;
        FClientListText.swap(text);
        FClientListNew = true;
        PostCmd(vcClientListChanged, FListPending);
    });
}

void THostEventSink::LogMessage(int32_t kind, const char16_t* text)
{
    GuardedVoid(SinkReport("LogMessage"), [&] {
        std::string line = WideToStr(text);
        std::lock_guard<std::mutex> hold(FLock);
        if (FReceiver && FLog.Push(kind, std::move(line), GetTickCount()))
            PostEvent(FReceiver, new QEvent(WM_VANTLOG));
    });
}

void THostEventSink::ShowLogLines(const std::function<void(int32_t kind, const std::string& text)>& show)
{
    const uint32_t start = GetTickCount();
    TLogQueue::TLine line;
    while (FLog.Pop(line, GetTickCount())) {
        show(line.Kind, line.Text);
        if (TicksSince(start) >= LOG_BATCH_MS) {
            // The rest after the events that wait meanwhile (input, painting, the lists).
            std::lock_guard<std::mutex> hold(FLock);
            if (FReceiver)
                PostEvent(FReceiver, new QEvent(WM_VANTLOG));
            return;
        }
    }
}

void THostEventSink::ConnectRequest(const char16_t*, bool*) {}

void THostEventSink::PeerConnected(const char16_t*)
{
    std::lock_guard<std::mutex> hold(FLock);
    PostCmd(vcInfoChanged, FInfoPending);
}

void THostEventSink::PeerDisconnected()
{
    std::lock_guard<std::mutex> hold(FLock);
    PostCmd(vcInfoChanged, FInfoPending);
}

void THostEventSink::PostCmd(int32_t cmd, bool& pending)
{
    if (!FReceiver || pending)
        return;
    GuardedVoid(SinkReport("PostCmd"), [&] {
        PostEvent(FReceiver, new TVantCmdEvent(cmd));
        pending = true;
    });
}

}  // namespace zel
