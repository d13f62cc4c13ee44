// The main window's side of the library's event sink: the library calls it from its own
// threads, and it only copies texts and posts window messages to the window.
#pragma once

#include "include/KORA_TLB.h"

#include "platform/ComBase.h"

#include <mutex>

class QObject;

namespace zel {

// What the sink needs of its window; called with the sink's lock held, from any thread.
class IServerSinkTarget {
public:
    virtual void StoreClientListText(std::string text) = 0;
    virtual QObject* EventReceiver() = 0;

protected:
    ~IServerSinkTarget() = default;
};

// Reference-counted so that a library thread that is inside a call when the window goes
// keeps the object alive; Detach makes every later call a no-op.
class TServerEventSink final : public TRefCounted, public IKORAEvent {
public:
    explicit TServerEventSink(IServerSinkTarget* target) : FTarget(target) {}

    // Cuts the link to the window; returns once no call is reaching it any more.
    void Detach();

    HRESULT QueryInterface(const IID& riid, void** object) override;
    uint32_t AddRef() override { return DoAddRef(); }
    uint32_t Release() override { return DoRelease(); }

    void ClientListChanged(const char16_t* list) override;
    void LogMessage(int32_t kind, const char16_t* text) override;
    void ConnectRequest(const char16_t* text, bool* accept) override;
    void PeerConnected(const char16_t* text) override;
    void PeerDisconnected() override;

private:
    void PostCmd(int32_t cmd);

    std::mutex FLock;
    IServerSinkTarget* FTarget;
};

}  // namespace zel
