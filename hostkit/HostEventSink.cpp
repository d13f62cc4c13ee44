#include "hostkit/HostEventSink.h"

#include "hostkit/HostEvents.h"

#include "platform/WideString.h"

#include <QCoreApplication>

#include <memory>

namespace zel {

void THostEventSink::Detach()
{
    std::lock_guard<std::mutex> hold(FLock);
    FReceiver = nullptr;
}

std::string THostEventSink::ClientListText() const
{
    std::lock_guard<std::mutex> hold(FLock);
    return FClientListText;
}

HRESULT THostEventSink::QueryInterface(const IID& riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IUnknown::iid || riid == IKORAEvent::iid) {
        *object = static_cast<IKORAEvent*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The library calls from its own threads; nothing may be thrown back into it.
void THostEventSink::ClientListChanged(const char16_t* list)
{
    try {
        std::string text = WideToStr(list);
        auto event = std::make_unique<TVantCmdEvent>(vcClientListChanged);
        std::lock_guard<std::mutex> hold(FLock);
        if (!FReceiver)
            return;
        FClientListText = std::move(text);
        QCoreApplication::postEvent(FReceiver, event.release());
    } catch (...) {
    }
}

void THostEventSink::LogMessage(int32_t kind, const char16_t* text)
{
    try {
        auto event = std::make_unique<TVantLogEvent>(kind, WideToStr(text));
        std::lock_guard<std::mutex> hold(FLock);
        if (FReceiver)
            QCoreApplication::postEvent(FReceiver, event.release());
    } catch (...) {
    }
}

void THostEventSink::ConnectRequest(const char16_t*, bool*) {}

void THostEventSink::PeerConnected(const char16_t*)
{
    PostCmd(vcInfoChanged);
}

void THostEventSink::PeerDisconnected()
{
    PostCmd(vcInfoChanged);
}

void THostEventSink::PostCmd(int32_t cmd)
{
    try {
        auto event = std::make_unique<TVantCmdEvent>(cmd);
        std::lock_guard<std::mutex> hold(FLock);
        if (FReceiver)
            QCoreApplication::postEvent(FReceiver, event.release());
    } catch (...) {
    }
}

}  // namespace zel
