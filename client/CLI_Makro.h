// The diagnostic client's network-interface lister: the machine's interfaces as text lines,
// as interface records in full or short form, one line per interface, or the attributes of
// the network adapters behind them.
#pragma once

#include "platform/NetIf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Fills list in one of four modes: 1 short records ("IF" index, two blanks, physical address),
// 2 full interface records, 3 "NumIf=" and one line per interface, 4 the properties of the
// network adapters (an empty line after each). Returns 0; E_INVALIDARG for another mode
// (list untouched); E_FAIL when mode 4 cannot read the device list (list untouched).
// root is the interface folder to read (tests give a tree of their own).
int32_t ListNetInterfaces(std::vector<std::string>& list, int mode, const std::string& root = SYS_CLASS_NET);

// The name of an interface type number, or "Typ0x" and the number in upper-case hex.
std::string InterfaceTypeName(uint32_t type);

// The NUL-ended text when it is exactly length - 1 characters long, else the non-NUL bytes
// among the first length bytes.
std::string DescriptionText(const uint8_t* bytes, uint32_t length);

// Value types of an adapter property.
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

// One property value as the device set gives it: its type and raw bytes (texts NUL-ended,
// a multi-text a run of NUL-ended texts closed by an empty one, a number 4 bytes).
struct TDeviceProperty {
    uint32_t Type = 0;
    std::string Data;
};

// The text of a property value: the text; the number in decimal; the texts of a multi-text
// joined by CR LF; "???" for any other type.
std::string DevicePropertyText(const TDeviceProperty& value);

// The value of property code (0 to 19, the device-registry property codes) of an adapter,
// from its device attributes: 01 hardware ids (modalias, vendor:device), 04 service (the
// driver), 07 class "Net", 08 class GUID, 0B manufacturer (vendor id), 0C friendly name (the
// interface), 0D location (bus slot). False when the adapter does not have it.
bool GetDeviceProperty(const TNetAdapterDevice& device, uint32_t code, TDeviceProperty& value);
// The same as text (DevicePropertyText).
bool ReadDeviceProperty(const TNetAdapterDevice& device, uint32_t code, std::string& text);

}  // namespace zel
