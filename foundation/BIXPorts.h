// The machine's serial and parallel port lists, filled once when the library starts: each
// port found is opened briefly to see whether it can be used.
#pragma once

#include "platform/SerialDevices.h"

#include <string>
#include <vector>

namespace zel {

// Entries read NAME="FRIENDLY";"YES"; or NAME="FRIENDLY";"NO";REASON, the serial ports named
// COM1, COM2, ... in their device order and the friendly name the device file.
const std::vector<std::string>& ComPortList();
// Ports of a serial-device enumerator beyond ComPortList; this platform has none.
const std::vector<std::string>& ComEnumPortList();
// Parallel ports; this platform lists none.
const std::vector<std::string>& LptPortList();

// The unit's start: fills (and tests) the lists from the machine's devices.
void FillPortLists(const TSerialRoots& roots = {});
// The unit's end: empties the lists.
void FreePortLists();

}  // namespace zel
