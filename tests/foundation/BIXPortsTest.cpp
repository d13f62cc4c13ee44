// The serial port lists, from device and sysfs folders made here with pseudo terminals
// standing in for the ports.
#include "foundation/BIXPorts.h"

#include "tests/common/TestFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace zel;
using zeltest::TTempDir;

namespace {

// A pseudo terminal; its slave side is the "port".
class TPty {
public:
    TPty()
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0)
            FSlave = ::ptsname(FMaster);
    }
    ~TPty()
    {
        if (FMaster >= 0)
            ::close(FMaster);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;
    const std::string& Slave() const { return FSlave; }

private:
    int FMaster = -1;
    std::string FSlave;
};

class BIXPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FRoots.Dev = FTmp / "dev";
        FRoots.Sys = FTmp / "sys";
        std::filesystem::create_directories(FRoots.Dev);
        std::filesystem::create_directories(FRoots.Sys);
    }
    void TearDown() override { FreePortLists(); }

    // A port: its device file (a link to the given device) and its sysfs entry.
    void AddPort(const std::string& name, const std::string& device, bool hasDevice = true,
                 const char* portType = nullptr)
    {
        const std::string sys = FRoots.Sys + "/" + name;
        std::filesystem::create_directories(sys);
        if (hasDevice)
            std::filesystem::create_directories(sys + "/device");
        if (portType)
            std::ofstream(sys + "/type") << portType << "\n";
        if (!device.empty())
            std::filesystem::create_symlink(device, FRoots.Dev + "/" + name);
    }
    std::string Dev(const std::string& name) const { return FRoots.Dev + "/" + name; }

    TTempDir FTmp;
    TSerialRoots FRoots;
};

}  // namespace

TEST_F(BIXPortsTest, PortsAreNamedInDeviceOrderAndTested)
{
    TPty s2, s10, s0, usb0, acm0;
    AddPort("ttyS10", s10.Slave(), true, "4");
    AddPort("ttyS2", s2.Slave(), true, "4");
    AddPort("ttyACM0", acm0.Slave());
    AddPort("ttyUSB0", usb0.Slave());
    AddPort("ttyS0", s0.Slave(), true, "4");
    AddPort("ttyS1", s0.Slave(), true, "0");  // a UART placeholder without hardware
    AddPort("ttyS3", s0.Slave(), false);      // no device behind it
    AddPort("ttyUSB1", "");                   // no device file
    AddPort("ttyAMA0", s0.Slave());           // not a family that is listed
    AddPort("ttySX", s0.Slave());

    FillPortLists(FRoots);
    const std::vector<std::string> expected = {
        "COM1=\"" + Dev("ttyS0") + "\";\"YES\";",   "COM2=\"" + Dev("ttyS2") + "\";\"YES\";",
        "COM3=\"" + Dev("ttyS10") + "\";\"YES\";",  "COM4=\"" + Dev("ttyUSB0") + "\";\"YES\";",
        "COM5=\"" + Dev("ttyACM0") + "\";\"YES\";",
    };
    EXPECT_EQ(ComPortList(), expected);
    EXPECT_TRUE(ComEnumPortList().empty());
    EXPECT_TRUE(LptPortList().empty());

    FreePortLists();
    EXPECT_TRUE(ComPortList().empty());
}

TEST_F(BIXPortsTest, APortHeldByAnotherProgramIsListedWithItsReason)
{
    TPty locked, exclusive, free;
    AddPort("ttyUSB0", locked.Slave());
    AddPort("ttyUSB1", exclusive.Slave());
    AddPort("ttyUSB2", free.Slave());
    AddPort("ttyACM0", "/dev/null");  // a device, but no terminal

    // Other programs: one holds its port locked, one in exclusive mode.
    const int lockHolder = ::open(locked.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(lockHolder, 0);
    ASSERT_EQ(::flock(lockHolder, LOCK_EX | LOCK_NB), 0);
    const int exclHolder = ::open(exclusive.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(exclHolder, 0);
    ASSERT_EQ(::ioctl(exclHolder, TIOCEXCL), 0);

    FillPortLists(FRoots);
    const std::string busy = "\";\"NO\";Device or resource busy";
    const std::vector<std::string> expected = {
        "COM1=\"" + Dev("ttyUSB0") + busy,
        "COM2=\"" + Dev("ttyUSB1") + busy,
        "COM3=\"" + Dev("ttyUSB2") + "\";\"YES\";",
        "COM4=\"" + Dev("ttyACM0") + "\";\"NO\";Inappropriate ioctl for device",
    };
    EXPECT_EQ(ComPortList(), expected);

    // The test leaves the ports as it found them: the exclusive mode is still the holder's,
    // and the free port can be opened again.
    int excl = 0;
    EXPECT_EQ(::ioctl(exclHolder, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);
    EXPECT_EQ(ProbeSerialDevice(free.Slave()), 0);
    ::close(lockHolder);
    ::close(exclHolder);
    EXPECT_EQ(ProbeSerialDevice(locked.Slave()), 0);
}
