#include "platform/CpuId.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zel {

bool CpuIdAvailable()
{
#if defined(__x86_64__) || defined(__i386__)
    // Tests the ID flag on 32-bit processors; always true on x86-64.
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

TCpuIdRegs CpuIdLeaf(uint32_t leaf)
{
    TCpuIdRegs r;
#if defined(__x86_64__) || defined(__i386__)
    if (CpuIdAvailable())
        __cpuid(leaf, r.Eax, r.Ebx, r.Ecx, r.Edx);
#else
    (void)leaf;
#endif
    return r;
}

}  // namespace zel
