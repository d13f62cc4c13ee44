// What the library frame shares with the rest of KORA.
#pragma once

#include <atomic>
#include <cstdint>

namespace zel {

// Live library objects in this process; every object made through an export counts.
extern std::atomic<int32_t> LiveObjectCount;

// The start and end steps of the library's own units, in their order (reversed at the end).
void KoraUnitsStart();
void KoraUnitsEnd();

}  // namespace zel
