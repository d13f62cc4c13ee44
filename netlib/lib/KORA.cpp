// The frame of libKORA.so: library start and release, the exports, and the process-wide
// count of live library objects on which the unload decision rests.
#include "netlib/lib/KoraLibrary.h"

#include "foundation/LogBook.h"
#include "netlib/KORA_CCON_Client.h"
#include "netlib/KORA_CCON_Server.h"
#include "platform/Guard.h"
#include "secctx/SecContext.h"

#include "include/KORA.h"

namespace zel {

std::atomic<int32_t> LiveObjectCount{0};

namespace {

// Runs once when the library is loaded, after its own units have started. Light: no
// thread, no wait.
__attribute__((constructor)) void LibraryStart()
{
    KoraUnitsStart();
    LogWriteLine("KORA Object Library Init");
    LiveObjectCount.store(0);
}

// Process detach: the release line comes before the log book's own stop line.
__attribute__((destructor)) void LibraryRelease()
{
    LogWriteLine("KORA Object Library Release");
    KoraUnitsEnd();
}

}  // namespace
}  // namespace zel

extern "C" {

__attribute__((visibility("default"))) int32_t DllCanUnloadNow(void)
{
    return zel::LiveObjectCount.load() == 0 ? S_OK : S_FALSE;
}

// A new server object for every call; the variable gets its one reference. When the object
// cannot be made, the variable stays as it was and the reason goes to the log book.
__attribute__((visibility("default"))) void KORA_ServerItf(IVantServer** out)
{
    zel::GuardedVoid(zel::TLogBookReport{"KORA EXCEPTION:", "KORA_ServerItf", "; "}, [&] {
        zel::ComPtr<IVantServer> server(new zel::TVantServer(&zel::LiveObjectCount));
        zel::AssignInterface(out, server.Get());
    });
}

// A new client object for every call, as for the server object above.
__attribute__((visibility("default"))) void KORA_ClientItf(IVantClient** out)
{
    zel::GuardedVoid(zel::TLogBookReport{"KORA EXCEPTION:", "KORA_ClientItf", "; "}, [&] {
        zel::ComPtr<IVantClient> client(new zel::TVantClient(&zel::LiveObjectCount));
        zel::AssignInterface(out, client.Get());
    });
}

// A new security context for every call; it returns when the context's construction is
// over (connected, or nobody left to ask). The variable gets its one reference.
__attribute__((visibility("default"))) void SecurityCtx(ISecurityCtx** out, ISecCtxEvent* sink, IIniFileReadAccs* prefs,
                                                        ILocalize* localize, const TSecCtxOptions* options)
{
    zel::GuardedVoid(zel::TLogBookReport{"KORA EXCEPTION:", "SecurityCtx", "; "}, [&] {
        zel::ComPtr<zel::TSecurityCtx> context =
            zel::TSecurityCtx::Create(sink, prefs, localize, &zel::LiveObjectCount, options);
        zel::AssignInterface<ISecurityCtx>(out, context.Get());
    });
}
}
