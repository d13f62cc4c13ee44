/*
 * Runs on the library's threads and turns each event into a Qt event posted to the target's
 * receiver. The client list text is handed to the target before its notice is posted. FLock ties
 * every call that reaches FTarget to Detach, so once Detach returns no call touches the window. No
 * exception leaves an event method.
 */
#include "server/SVR_EventSink.h"

#include "server/SVR_Messages.h"

#include "platform/WideString.h"

#include <QCoreApplication>

#include <memory>

namespace zel {

void TServerEventSink::Detach()
{
    // Taking the lock waits for any call that is holding it to finish.
    std::lock_guard<std::mutex> hold(FLock);
    FTarget = nullptr;
}

HRESULT TServerEventSink::QueryInterface(const IID& riid, void** object)
{
    if (!object)
        return E_POINTER;
    // Both interfaces give the same pointer, with one AddRef for each successful query.
    if (riid == IUnknown::iid || riid == IKORAEvent::iid) {
        *object = static_cast<IKORAEvent*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The library calls from its own threads; nothing may be thrown back into it.
void TServerEventSink::ClientListChanged(const char16_t* list)
{
    try {
        // Conversion and allocation happen before the lock, which is then held only for the
        // hand-over and the post.
        std::string text = WideToStr(list);
        auto event = std::make_unique<TVantCmdEvent>(vcClientListChanged);
        std::lock_guard<std::mutex> hold(FLock);
        // When detached, the unique_ptr frees the unposted event.
        if (!FTarget)
            return;
        // Stored before the notice is posted, so the window finds the text when it handles
        // vcClientListChanged.
        FTarget->StoreClientListText(std::move(text));
        // postEvent takes ownership of the event, hence the release.
        QCoreApplication::postEvent(FTarget->EventReceiver(), event.release());
    } catch (...) {
    }
}

void TServerEventSink::LogMessage(int32_t kind, const char16_t* text)
{
    try {
        auto event = std::make_unique<TVantLogEvent>(kind, WideToStr(text));
        std::lock_guard<std::mutex> hold(FLock);
        if (FTarget)
            QCoreApplication::postEvent(FTarget->EventReceiver(), event.release());
    } catch (...) {
    }
}

void TServerEventSink::ConnectRequest(const char16_t*, bool*)
{
    // Every peer is accepted: the flag keeps the library's preset.
}

void TServerEventSink::PeerConnected(const char16_t*)
{
    // Connects and disconnects alike only ask the window to refresh its information.
    PostCmd(vcInfoChanged);
}

void TServerEventSink::PeerDisconnected()
{
    PostCmd(vcInfoChanged);
}

void TServerEventSink::PostCmd(int32_t cmd)
{
    try {
        auto event = std::make_unique<TVantCmdEvent>(cmd);
        std::lock_guard<std::mutex> hold(FLock);
        if (FTarget)
            QCoreApplication::postEvent(FTarget->EventReceiver(), event.release());
    } catch (...) {
    }
}

}  // namespace zel
