// The machine's serial ports: the devices /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* that have
// real hardware behind them, and a test whether one can be opened as its only user.
#pragma once

#include <string>
#include <vector>

namespace zel {

struct TSerialDevice {
    std::string Name;  // the kernel's name, "ttyUSB0"
    std::string Path;  // the device file, "/dev/ttyUSB0"
};

// Where devices and their sysfs entries are found (other roots serve tests).
struct TSerialRoots {
    std::string Dev = "/dev";
    std::string Sys = "/sys/class/tty";
};

// The serial ports in their naming order: ttyS, then ttyUSB, then ttyACM, each family by
// number. A port counts when its sysfs entry has a device (and, for a UART, a known port
// type) and its device file exists.
std::vector<TSerialDevice> FindSerialDevices(const TSerialRoots& roots = {});

// Opens the port for reading and writing as its only user (O_NOCTTY, non-blocking, locked,
// TIOCEXCL) and closes it at once. Returns 0, or the errno of the failure: EBUSY when another
// program holds the port exclusively or locked.
int ProbeSerialDevice(const std::string& path);

}  // namespace zel
