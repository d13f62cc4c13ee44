// What the test fakes of the library's client and server objects share: IUnknown, and the
// IVANT slots that answer alike in both (the test host's name and address, the protocol
// version, the reserved slots).
#pragma once

#include "include/KORA_TLB.h"
#include "platform/ComBase.h"
#include "platform/WideString.h"

namespace zeltest {

template <class Itf>
class TFakeVant : public zel::TComObject<Itf, IVANT> {
public:
    void GetLocalIP(BSTR* text) override { zel::SetOutText(text, "192.168.77.1"); }
    void GetLocalHostName(BSTR* text) override { zel::SetOutText(text, "testhost"); }
    int64_t GetProtocolVersion() override { return 100000002; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT Reserved19() override { return E_NOTIMPL; }
    HRESULT Reserved20() override { return E_NOTIMPL; }
    HRESULT Reserved21() override { return E_NOTIMPL; }
    HRESULT Reserved22() override { return E_NOTIMPL; }
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT Reserved24() override { return E_NOTIMPL; }
    HRESULT Reserved25() override { return E_NOTIMPL; }
    HRESULT Reserved26() override { return E_NOTIMPL; }
    HRESULT Reserved27() override { return E_NOTIMPL; }
    HRESULT Reserved28() override { return E_NOTIMPL; }
    HRESULT Reserved29() override { return E_NOTIMPL; }
    HRESULT Reserved30() override { return E_NOTIMPL; }
    HRESULT Reserved31() override { return E_NOTIMPL; }
    HRESULT Reserved32() override { return E_NOTIMPL; }
    HRESULT Reserved33() override { return E_NOTIMPL; }
};

}  // namespace zeltest
