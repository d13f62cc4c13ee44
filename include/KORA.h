// The C entry points that libKORA.so exports. Hosts bind them at run time with dlsym.
#pragma once

#include "include/KORA_TLB.h"
#include "include/SecContext_TLB.h"

extern "C" {
typedef int32_t (*TDllCanUnloadNow)();
typedef void (*TKORA_ClientItf)(IVantClient** out);
typedef void (*TKORA_ServerItf)(IVantServer** out);
// Returns when the context is connected to the server, or could not be and nobody is left
// to ask (the application is quitting, or the process shows no windows).
typedef void (*TSecurityCtxExport)(ISecurityCtx** out, ISecCtxEvent* sink, IIniFileReadAccs* prefs, ILocalize* localize,
                                   const TSecCtxOptions* options);
}

// The library's file name, as the hosts load it.
#define KORA_LIBRARY_NAME "libKORA.so"
