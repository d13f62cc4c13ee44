/*
 * Runs the x86 CPUID instruction only after checking it is available, so non-x86 builds and
 * processors without it get all-zero registers. It also finds the lowest processor in the calling
 * thread's affinity set.
 */
#include "platform/CpuId.h"

#include <sched.h>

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

unsigned FirstAllowedProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        // Each slot up to CPU_SETSIZE is tested in turn; an allowed set of {3, 5} gives 3.
        for (unsigned i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &allowed))
                return i;
    }
    return 0;
}

}  // namespace zel
