// The processor identification instruction, where the processor has one.
#pragma once

#include <cstdint>

namespace zel {

struct TCpuIdRegs {
    uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

// True when the processor executes CPUID (it lets the ID bit of its flags be changed).
bool CpuIdAvailable();

// Executes CPUID for one leaf; all zero without CPUID.
TCpuIdRegs CpuIdLeaf(uint32_t leaf);

// The lowest-numbered processor the calling thread may run on (in a container that need
// not be processor 0); 0 when the set cannot be read.
unsigned FirstAllowedProcessor();

}  // namespace zel
