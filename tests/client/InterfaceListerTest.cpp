// The network-interface lister: its four modes on sysfs trees made here, its helpers, and
// mode 3 against what `ip link` reports for the test namespace's interfaces.
#include "client/CLI_Makro.h"

#include "hostkit/StdNetwrk.h"
#include "include/KoraTypes.h"

#include "tests/common/NetSandbox.h"
#include "tests/common/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace zel;

namespace {

namespace fs = std::filesystem;

// Writes text and a newline into a new or truncated file. The folder must already exist: a failed
// open writes nothing and reports no error.
void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text << "\n";
}

// A sysfs tree of network interfaces in a temporary folder.
class TSysTree {
public:
    const std::string& Root() const { return FRoot.Path(); }

    void Interface(const std::string& name, int index, int arpType, const std::string& address, int addrLen,
                   const std::string& alias = "")
    {
        const std::string d = FRoot / name;
        // Making the statistics folder also makes the interface folder, which every Put below
        // needs.
        fs::create_directories(d + "/statistics");
        Put(d + "/ifindex", std::to_string(index));
        Put(d + "/type", std::to_string(arpType));
        Put(d + "/address", address);
        Put(d + "/addr_len", std::to_string(addrLen));
        Put(d + "/flags", "0x1003");
        Put(d + "/operstate", "up");
        // An empty alias still leaves a file that holds only a newline. Mode 3 then shows the name
        // in the alias column, as for lo and tun0 below.
        Put(d + "/ifalias", alias);
    }

    // A PCI adapter behind an interface.
    void Device(const std::string& name)
    {
        // The adapter files go in a device subfolder of the interface. create_directories also
        // makes the interface folder if Interface was not called for this name.
        const std::string dev = FRoot / name + "/device";
        fs::create_directories(dev);
        Put(dev + "/vendor", "0x8086");
        Put(dev + "/device", "0x100e");
        Put(dev + "/modalias", "pci:v00008086d0000100Esv00008086sd0000001Ebc02sc00i00");
        std::ofstream(dev + "/uevent") << "DRIVER=e1000\nPCI_SLOT_NAME=0000:00:03.0\n";
        // create_symlink does not need its target to exist, so the driver link is left dangling
        // inside the temporary tree.
        fs::create_symlink("../../../bus/pci/drivers/e1000", dev + "/driver");
    }

private:
    zeltest::TTempDir FRoot{"zel-sys"};
};

}  // namespace

TEST(InterfaceLister, TypeNamesAndDescriptions)
{
    // Known numbers map to fixed names. Any other number prints as Typ0x followed by the number in
    // upper-case hex without padding: 250 gives Typ0xFA and 0 gives Typ0x0.
    const std::pair<uint32_t, const char*> types[] = {
        {1, "Some other type of network interface."},
        {6, "Ethernet"},
        {9, "Token ring"},
        {23, "PPP"},
        {24, "Software loopback"},
        {37, "ATM"},
        {71, "Wireless IEEE 802.11"},
        {131, "Tunnel encapsulation"},
        {144, "IEEE1394"},
        {53, "Typ0x35"},
        {250, "Typ0xFA"},
        {0, "Typ0x0"},
        {199, "Typ0xC7"},
    };
    for (const auto& [type, name] : types)
        EXPECT_EQ(InterfaceTypeName(type), name) << type;

    // Seven bytes with NULs at positions 3 and 5, so each length below stops at a different place.
    const uint8_t bytes[] = {'e', 't', 'h', 0, 'x', 0, 'y'};
    EXPECT_EQ(DescriptionText(bytes, 4), "eth");    // the length counts the NUL
    EXPECT_EQ(DescriptionText(bytes, 3), "eth");    // no NUL within the length
    EXPECT_EQ(DescriptionText(bytes, 7), "ethxy");  // NUL bytes dropped
    EXPECT_EQ(DescriptionText(bytes, 0), "");
}

TEST(InterfaceLister, DevicePropertyTexts)
{
    // Read little-endian, 2A 01 00 00 is 0x012A, that is 42 + 256 = 298.
    const std::string dword("\x2A\x01\x00\x00", 4);
    const struct {
        TDeviceProperty Value;
        const char* Text;
    } cases[] = {
        {{REG_SZ, std::string("Net\0junk", 8)}, "Net"},
        {{REG_EXPAND_SZ, std::string("%SystemRoot%\0", 13)}, "%SystemRoot%"},
        {{REG_DWORD, dword}, "298"},
        {{REG_MULTI_SZ, std::string("PCI\\VEN_8086\0PCI\\CC_0200\0\0ignored\0", 34)}, "PCI\\VEN_8086\r\nPCI\\CC_0200"},
        {{REG_MULTI_SZ, std::string("\0", 1)}, ""},
        {{REG_BINARY, std::string("\x01\x02", 2)}, "???"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DevicePropertyText(c.Value), c.Text);
}

TEST(InterfaceLister, ModesOfASysfsTree)
{
    TSysTree sys;
    sys.Interface("lo", 1, 772, "00:00:00:00:00:00", 6);
    sys.Interface("eth0", 2, 1, "00:0c:29:3a:5b:7c", 6, "Uplink port");
    // Indices here have gaps: an interface above the count is listed as well.
    sys.Interface("tun0", 17, 65534, "", 0);
    sys.Device("eth0");

    // Modes 3 and 4 append to what the list already holds, while modes 1 and 2 replace it, as the
    // "replaced" entries show.
    std::vector<std::string> list{"kept by mode 3 and 4"};
    EXPECT_EQ(ListNetInterfaces(list, 3, sys.Root()), S_OK);
    // After the kept entry come a count line and one line per interface. Each line holds the index
    // as two hex digits, the name, the type name, the address upper-cased with dashes, and the
    // alias, or the name when the alias is empty.
    EXPECT_EQ(list, (std::vector<std::string>{
                        "kept by mode 3 and 4",
                        "NumIf=3",
                        "IF0x01, lo, Software loopback, 00-00-00-00-00-00, lo",
                        "IF0x02, eth0, Ethernet, 00-0C-29-3A-5B-7C, Uplink port",
                        "IF0x11, tun0, Tunnel encapsulation, , tun0",
                    }));

    list = {"replaced"};
    EXPECT_EQ(ListNetInterfaces(list, 1, sys.Root()), S_OK);
    // Mode 1 gives only the index in unpadded hex, two blanks and the address, with no count line;
    // tun0's empty address leaves the line ending in blanks.
    EXPECT_EQ(list, (std::vector<std::string>{"IF0x1  00-00-00-00-00-00", "IF0x2  00-0C-29-3A-5B-7C", "IF0x11  "}));

    list = {"replaced"};
    EXPECT_EQ(ListNetInterfaces(list, 2, sys.Root()), S_OK);
    ASSERT_EQ(list.size(), 3u);
    std::vector<TIfRow> rows;
    // Each mode 2 line must equal the record text of the table row at the same position.
    // ReadInterfaceTable returns 0 when it read the tree.
    ASSERT_EQ(ReadInterfaceTable(rows, sys.Root()), 0);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(list[i], InterfaceRecord(rows[i]));

    list = {"kept"};
    // Mode 4 appends the properties of the only adapter in the tree, eth0's. Each property is a
    // two-digit hex code and its text, and an empty line ends the block. A property with several
    // values joins them with CR LF, as the first line shows.
    EXPECT_EQ(ListNetInterfaces(list, 4, sys.Root()), S_OK);
    EXPECT_EQ(list, (std::vector<std::string>{
                        "kept",
                        "    01  pci:v00008086d0000100Esv00008086sd0000001Ebc02sc00i00\r\n0x8086:0x100e",
                        "    04  e1000",
                        "    07  Net",
                        "    08  {4D36E972-E325-11CE-BFC1-08002BE10318}",
                        "    0B  0x8086",
                        "    0C  eth0",
                        "    0D  0000:00:03.0",
                        "",
                    }));
}

TEST(InterfaceLister, BadModesAndMissingDeviceLists)
{
    std::vector<std::string> list{"untouched"};
    // Modes outside 1 to 4 are refused before the list is touched.
    for (int mode : {0, 5, -1}) {
        EXPECT_EQ(ListNetInterfaces(list, mode), E_INVALIDARG) << mode;
        EXPECT_EQ(list, std::vector<std::string>{"untouched"});
    }
    // Mode 4 fails when the interface folder cannot be read, and leaves the list as it was.
    EXPECT_EQ(ListNetInterfaces(list, 4, "/nonexistent/sys/class/net"), E_FAIL);
    EXPECT_EQ(list, std::vector<std::string>{"untouched"});
    // Mode 3 on a table that cannot be read counts no interface.
    list.clear();
    EXPECT_EQ(ListNetInterfaces(list, 3, "/nonexistent/sys/class/net"), S_OK);
    EXPECT_EQ(list, std::vector<std::string>{"NumIf=0"});
}

TEST(NetInterfaceLister, Mode3MatchesIpLink)
{
    zeltest::Network();  // the veth zv0 joins the loopback
    std::vector<std::string> list;
    ASSERT_EQ(ListNetInterfaces(list, 3), S_OK);

    // ip -j prints one JSON object per interface. The array length is therefore the count that
    // mode 3 must report, and the list holds one more entry for its count line.
    const std::string out = zeltest::CommandOutput({"ip", "-j", "link", "show"});
    const QJsonArray links = QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
    ASSERT_GE(links.size(), 2);
    ASSERT_EQ(list.front(), "NumIf=" + std::to_string(links.size()));
    ASSERT_EQ(list.size(), static_cast<size_t>(links.size()) + 1);

    for (const QJsonValue& value : links) {
        const QJsonObject link = value.toObject();
        const int index = link["ifindex"].toInt();
        const std::string name = link["ifname"].toString().toStdString();
        const std::string kind = link["link_type"].toString().toStdString();
        // ip writes the MAC lower-case with colons; upper-casing it and swapping in dashes gives
        // the lister's form.
        std::string mac = link["address"].toString().toUpper().toStdString();
        std::replace(mac.begin(), mac.end(), ':', '-');
        // A link without an ifalias key is expected to show its name in the alias column, as in
        // the sysfs test.
        const std::string alias = link.contains("ifalias") ? link["ifalias"].toString().toStdString() : name;
        char head[32];
        // At least two hex digits, matching IF0x01 for index 1. Thirty-two bytes hold the text for
        // any int index.
        std::snprintf(head, sizeof head, "IF0x%02X, ", index);
        SCOPED_TRACE(name);
        // Only loopback and Ethernet links have their whole line checked. For other link types
        // only the index and name are compared, since no type text or address is derived for them
        // here.
        if (kind == "loopback" || kind == "ether") {
            const std::string type = kind == "loopback" ? "Software loopback" : "Ethernet";
            const std::string line = head + name + ", " + type + ", " + mac + ", " + alias;
            EXPECT_NE(std::find(list.begin(), list.end(), line), list.end()) << line;
        } else {
            const std::string start = head + name + ", ";
            EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const std::string& l) {
                return l.rfind(start, 0) == 0;
            })) << start;
        }
    }
    // The veth made by Network must be listed as Ethernet.
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [](const std::string& l) { return l.find(", zv0, Ethernet, ") != std::string::npos; }));
}
