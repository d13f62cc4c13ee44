// The C entry points that libKORA.so exports. Hosts bind them at run time with dlsym.
#pragma once

#include "include/KORA_TLB.h"

struct IVantClient;
struct IVantServer;

extern "C" {
typedef int32_t (*TDllCanUnloadNow)();
typedef void (*TKORA_ClientItf)(IVantClient** out);
typedef void (*TKORA_ServerItf)(IVantServer** out);
}

// The library's file name, as the hosts load it.
#define KORA_LIBRARY_NAME "libKORA.so"
