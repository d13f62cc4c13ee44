// The OS kind codes of an OS version record (0 to 17, oldest first); the order is what
// comparisons such as "WINXP or later" rely on.
#pragma once

#include <cstdint>

constexpr uint8_t KORA_OS_UNKNOWN = 0;
constexpr uint8_t KORA_OS_WIN31 = 1;
constexpr uint8_t KORA_OS_WIN95 = 2;
constexpr uint8_t KORA_OS_WIN95OSR2 = 3;
constexpr uint8_t KORA_OS_WIN9XNEW = 4;
constexpr uint8_t KORA_OS_WIN98 = 5;
constexpr uint8_t KORA_OS_WIN98SE = 6;
constexpr uint8_t KORA_OS_WINMIL = 7;
constexpr uint8_t KORA_OS_WINNTOLD = 8;
constexpr uint8_t KORA_OS_WINNT351 = 9;
constexpr uint8_t KORA_OS_WINNT40 = 10;
constexpr uint8_t KORA_OS_WINNT4X = 11;
constexpr uint8_t KORA_OS_WINNT5X = 12;
constexpr uint8_t KORA_OS_WINNTXX = 13;
constexpr uint8_t KORA_OS_WINME = 14;
constexpr uint8_t KORA_OS_WIN2000 = 15;
constexpr uint8_t KORA_OS_WINXP = 16;
constexpr uint8_t KORA_OS_VISTA = 17;
