// Interface records (from sysfs trees made here and from the test namespace's own veth,
// compared with `ip -s link`) and the messenger call.
#include "hostkit/StdNetwrk.h"

#include "platform/Messenger.h"
#include "tests/common/FakeMessenger.h"
#include "tests/common/NetSandbox.h"
#include "tests/common/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

using namespace zel;
using zeltest::TFakeMessenger;
using zeltest::TTempDir;

namespace {

// Fields splits a record at each ';'. std::getline gives no field after a final ';', so the step
// below adds an empty one. For example, "a;;b;" gives "a", "", "b", "" (one field more than there
// are separators), and an empty record gives no fields.
std::vector<std::string> Fields(const std::string& record)
{
    std::vector<std::string> f;
    std::stringstream in(record);
    std::string field;
    while (std::getline(in, field, ';'))
        f.push_back(field);
    if (!record.empty() && record.back() == ';')
        f.emplace_back();
    return f;
}

// One interface folder of a sysfs tree, with what the kernel would show.
struct TFakeIf {
    std::string Name;
    int Index;
    // Written to type. The expected records show the mapping: 1 becomes 6 (or 71 with a wireless
    // folder), 772 becomes 24, and 65534 becomes 131.
    int ArpType;
    const char* Speed;  // nullptr: the attribute refuses to be read
    std::string Address;
    // Written to addr_len. With 0 the address field of the record is empty (tun0), even though
    // address exists. With 6 the bytes are shown, all-zero ones included (lo).
    int AddrLen;
    // Hex text as in sysfs. In the expected records 0x1003, 0x9 and 0x1091, which have the low
    // (IFF_UP) bit set, give admin status 1, and 0x1002 gives 2.
    std::string Flags;
    std::string Oper;
    int Carrier;
    // When set, a wireless subfolder is created. This alone turns wlan0's type 1 into 71.
    bool Wireless;
    // Written to ifalias. When it is empty the description field repeats the name ("lo;lo");
    // otherwise it replaces it ("eth0;Uplink port").
    std::string Alias;
};

// Truncates or creates the file and ends the text with a newline, as kernel attribute files do.
// The temporary stream is closed at the end of the statement, so the file is complete before
// anything reads it.
void Put(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text << "\n";
}

// Every interface gets MTU 1500 and the same counters, so all records share one counter tail.
// create_directories on the statistics path also makes the interface folder.
void MakeInterface(const std::string& root, const TFakeIf& f)
{
    const std::string d = root + "/" + f.Name;
    std::filesystem::create_directories(d + "/statistics");
    Put(d + "/ifindex", std::to_string(f.Index));
    Put(d + "/type", std::to_string(f.ArpType));
    Put(d + "/mtu", "1500");
    // No speed file at all when Speed is null. The expected records then show speed 0 (wlan0, lo).
    if (f.Speed)
        Put(d + "/speed", f.Speed);
    Put(d + "/address", f.Address);
    Put(d + "/addr_len", std::to_string(f.AddrLen));
    Put(d + "/flags", f.Flags);
    Put(d + "/operstate", f.Oper);
    Put(d + "/carrier", std::to_string(f.Carrier));
    Put(d + "/ifalias", f.Alias);
    if (f.Wireless)
        std::filesystem::create_directories(d + "/wireless");
    // rx_bytes lies above 2^32 on purpose: 5000000000 - 4294967296 = 705032704, the first counter
    // expected. 10 packets less 3 multicast give the 7 that follows it.
    const std::pair<const char*, uint64_t> stats[] = {
        {"rx_bytes", 5000000000ULL}, {"rx_packets", 10}, {"multicast", 3},  {"rx_dropped", 1}, {"rx_errors", 2},
        {"tx_bytes", 900},           {"tx_packets", 7},  {"tx_dropped", 4}, {"tx_errors", 5}};
    for (const auto& [name, value] : stats)
        Put(d + "/statistics/" + name, std::to_string(value));
}

}  // namespace

TEST(StdNetwrk, MacToText)
{
    // Eight bytes, so the cases below can show that the length is clamped to 0..8 and that bytes
    // are printed in upper-case hex joined by '-'.
    const uint8_t mac[8] = {0x00, 0x0C, 0x29, 0x3A, 0x5B, 0x7C, 0xAB, 0xCD};
    EXPECT_EQ(MacToText(6, mac), "00-0C-29-3A-5B-7C");
    EXPECT_EQ(MacToText(8, mac), "00-0C-29-3A-5B-7C-AB-CD");
    EXPECT_EQ(MacToText(1, mac), "00");
    EXPECT_EQ(MacToText(0, mac), "");
    // A negative length is treated like zero.
    EXPECT_EQ(MacToText(-3, mac), "");
    EXPECT_EQ(MacToText(20, mac), "00-0C-29-3A-5B-7C-AB-CD");  // never beyond the 8 bytes
}

// Interfaces are made in index order 10, 2, 3, 1, but the records come sorted by index. Each
// record has 10 leading fields (index, name, description, type, MTU, speed, address, admin, oper,
// and one more) followed by 12 counters.
TEST(StdNetwrk, RecordsOfASysfsTree)
{
    TTempDir tmp;
    const std::string root = tmp.Path();
    MakeInterface(root, {"tun0", 10, 65534, "10000", "", 0, "0x1091", "unknown", 1, false, ""});
    MakeInterface(root, {"eth0", 2, 1, "1000", "00:0c:29:3a:5b:7c", 6, "0x1003", "up", 1, false, "Uplink port"});
    MakeInterface(root, {"wlan0", 3, 1, nullptr, "02:00:00:00:00:01", 6, "0x1002", "down", 0, true, ""});
    MakeInterface(root, {"lo", 1, 772, nullptr, "00:00:00:00:00:00", 6, "0x9", "unknown", 1, false, ""});
    Put(root + "/bonding_masters", "");  // a file beside the interfaces, not one of them

    std::vector<TIfRow> rows;
    // 0 means success. The rows are then turned into records one by one.
    ASSERT_EQ(ReadInterfaceTable(rows, root), 0);
    std::vector<std::string> records;
    for (const TIfRow& row : rows)
        records.push_back(InterfaceRecord(row));
    // Counters: 5000000000 received octets wrap at 32 bits; 10 packets of which 3 multicast.
    const std::string counters = "705032704;7;3;1;2;0;900;7;0;4;5;0";
    // eth0's speed file says 1000, which becomes 1000000000 in the record (megabits to bits).
    // tun0's index 10 prints as 0xA.
    const std::vector<std::string> expected = {
        "0x1;lo;lo;24;1500;0;00-00-00-00-00-00;1;5;0;" + counters,
        "0x2;eth0;Uplink port;6;1500;1000000000;00-0C-29-3A-5B-7C;1;5;0;" + counters,
        "0x3;wlan0;wlan0;71;1500;0;02-00-00-00-00-01;2;0;0;" + counters,
        // 10 Gbit/s does not fit 32 bits: the most there is, printed signed.
        "0xA;tun0;tun0;131;1500;-1;;1;5;0;" + counters,
    };
    EXPECT_EQ(records, expected);

    TIfRow one;
    one.Index = 3;
    // Looks the row up by the Index set beforehand and fills in the rest.
    EXPECT_EQ(ReadInterfaceRow(one, root), 0);
    EXPECT_EQ(one.Name, "wlan0");
    one.Index = 4;
    // An index that no folder has gives ENODEV. The count that follows is 4, so bonding_masters is
    // not counted.
    EXPECT_EQ(ReadInterfaceRow(one, root), ENODEV);
    EXPECT_EQ(CountInterfaces(root), 4u);

    rows.clear();
    // A root that does not exist gives a non-zero result, and rows is left empty.
    EXPECT_NE(ReadInterfaceTable(rows, root + "/missing"), 0);
    EXPECT_TRUE(rows.empty());
}

// Descr holds 'a','b',0,'c','d'. The cases show that NUL bytes inside DescrLen are dropped rather
// than ending the text: length 5 gives "abcd" and length 3 gives "ab". The index 0x1F prints
// upper-case with no padding.
TEST(StdNetwrk, DescriptionFieldFollowsItsStatedLength)
{
    TIfRow row;
    row.Index = 0x1F;
    const char bytes[] = {'a', 'b', 0, 'c', 'd'};
    std::copy(std::begin(bytes), std::end(bytes), row.Descr.begin());
    const struct {
        uint32_t Len;
        const char* Text;
    } cases[] = {{3, "ab"}, {5, "abcd"}, {2, "ab"}, {0, ""}};
    for (const auto& c : cases) {
        row.DescrLen = c.Len;
        const std::vector<std::string> f = Fields(InterfaceRecord(row));
        // Always 22 fields, even with an empty name and no address.
        ASSERT_EQ(f.size(), 22u);
        EXPECT_EQ(f[0], "0x1F");
        EXPECT_EQ(f[2], c.Text) << "length " << c.Len;
        EXPECT_EQ(f[6], "");  // no physical address: an empty field between two ';'
    }

    // A separator in a name or an alias cannot split its field.
    row.Name = "we;ird;";
    const char alias[] = "up;link";
    std::copy(std::begin(alias), std::end(alias), row.Descr.begin());
    // sizeof counts the closing NUL (8 bytes). By the rule above it is dropped, giving "up,link".
    row.DescrLen = sizeof alias;
    // Set so the test can show that field 4 is still in its place after the substitutions.
    row.Mtu = 1500;
    const std::vector<std::string> f = Fields(InterfaceRecord(row));
    ASSERT_EQ(f.size(), 22u);
    EXPECT_EQ(f[1], "we,ird,");
    EXPECT_EQ(f[2], "up,link");
    EXPECT_EQ(f[4], "1500");
}

TEST(StdNetwrk, AdapterDevicesOfASysfsTree)
{
    TTempDir tmp;
    const std::string root = tmp.Path();
    MakeInterface(root, {"eth0", 2, 1, "1000", "00:0c:29:3a:5b:7c", 6, "0x1003", "up", 1, false, ""});
    MakeInterface(root, {"veth1", 3, 1, "10000", "02:00:00:00:00:01", 6, "0x1003", "up", 1, false, ""});
    const std::string dev = root + "/eth0/device";
    std::filesystem::create_directories(dev);
    Put(dev + "/vendor", "0x8086");
    Put(dev + "/device", "0x100e");
    Put(dev + "/modalias", "pci:v00008086d0000100Esv00008086sd0000001Ebc02sc00i00");
    std::ofstream(dev + "/uevent") << "DRIVER=e1000\nPCI_ID=8086:100E\n";
    std::filesystem::create_symlink("../../../bus/pci/drivers/e1000", dev + "/driver");

    const std::vector<TNetAdapterDevice> devices = ReadNetAdapterDevices(root);
    // Only interfaces with a device folder are listed. The driver name is the last component of
    // the driver symlink, and each uevent line is split at '=' into a key and a value.
    ASSERT_EQ(devices.size(), 1u);  // the virtual veth1 has no device behind it
    EXPECT_EQ(devices[0].Interface, "eth0");
    EXPECT_EQ(devices[0].Vendor, "0x8086");
    EXPECT_EQ(devices[0].Device, "0x100e");
    EXPECT_EQ(devices[0].Driver, "e1000");
    EXPECT_EQ(devices[0].Modalias, "pci:v00008086d0000100Esv00008086sd0000001Ebc02sc00i00");
    using TKV = std::pair<std::string, std::string>;
    EXPECT_EQ(devices[0].Uevent, (std::vector<TKV>{{"DRIVER", "e1000"}, {"PCI_ID", "8086:100E"}}));
}

namespace {

// Runs `ip -j -s link show dev IFNAME` and returns the first object of the JSON array. It returns
// an empty object when the output is no array or the array is empty.
QJsonObject IpLink(const std::string& ifname)
{
    const std::string out = zeltest::CommandOutput({"ip", "-j", "-s", "link", "show", "dev", ifname});
    const QJsonArray links = QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
    return links.isEmpty() ? QJsonObject() : links.first().toObject();
}

// Takes the 64-bit byte count of the given direction and truncates it to 32 bits, the width of the
// record counters.
uint32_t Octets(const QJsonObject& link, const char* direction)
{
    const QJsonObject stats = link["stats64"].toObject()[direction].toObject();
    return static_cast<uint32_t>(stats["bytes"].toInteger());
}

// Sends one 200-byte UDP datagram to port 9 of the peer, so the local interface's transmit counter
// grows past 200. The result of sendto is not checked.
void SendDatagramToPeer()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, zeltest::PEER_IP, &to.sin_addr);
    const char payload[200] = {};
    ::sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
}

}  // namespace

TEST(NetIfTable, RecordsMatchWhatIpLinkReports)
{
    zeltest::Network();
    SendDatagramToPeer();  // some traffic, so the counters are not all zero

    const QJsonObject before = IpLink(zeltest::LOCAL_IF);
    ASSERT_FALSE(before.isEmpty());
    std::vector<std::string> records;
    ASSERT_EQ(GetIfTableRecords(&records), 0);
    const QJsonObject after = IpLink(zeltest::LOCAL_IF);

    // The record's index is "0x" and upper-case hex; for example ifindex 26 gives "0x1A".
    const std::string index = "0x" + QString::number(before["ifindex"].toInt(), 16).toUpper().toStdString();
    std::vector<std::string> zv0;
    for (const std::string& r : records) {
        const std::vector<std::string> f = Fields(r);
        ASSERT_EQ(f.size(), 22u) << r;
        if (f[1] == zeltest::LOCAL_IF)
            zv0 = f;
    }
    ASSERT_FALSE(zv0.empty());
    EXPECT_EQ(zv0[0], index);
    EXPECT_EQ(zv0[3], "6");  // Ethernet
    EXPECT_EQ(zv0[4], std::to_string(before["mtu"].toInt()));
    // ip reports the address as "aa:bb:..."; the record uses upper case and '-'.
    EXPECT_EQ(zv0[6], QString(before["address"].toString()).toUpper().replace(':', '-').toStdString());
    EXPECT_EQ(zv0[7], "1");  // up
    EXPECT_EQ(zv0[8], "5");  // operational

    // The counters are read between the two reports of `ip`.
    const uint32_t inOctets = static_cast<uint32_t>(std::stoll(zv0[10]));
    const uint32_t outOctets = static_cast<uint32_t>(std::stoll(zv0[16]));
    EXPECT_LE(Octets(before, "rx"), inOctets);
    EXPECT_GE(Octets(after, "rx"), inOctets);
    EXPECT_LE(Octets(before, "tx"), outOctets);
    EXPECT_GE(Octets(after, "tx"), outOctets);
    // The 200-byte payload plus its headers left through this interface.
    EXPECT_GT(outOctets, 200u);

    // Records come in index order, loopback (index 1) first.
    EXPECT_EQ(Fields(records.front())[1], "lo");
    EXPECT_EQ(Fields(records.front())[3], "24");
}

TEST(StdNetwrk, AbsentListIsLeftAlone)
{
    // A null list pointer is accepted and gives 0.
    EXPECT_EQ(GetIfTableRecords(nullptr), 0);
}

TEST(StdNetwrk, MessengerGetsEachValueAsOneArgumentAndTheTextOnItsInput)
{
    // The fake program records its arguments, one per line, and its standard input.
    TFakeMessenger fake("exit 0");
    SetNetMessengerProgram(fake.Path());
    // The target is full of shell syntax. It shows up unchanged as a single argument, and the
    // marker file is never created, so no shell interpreted it.
    const std::string target = "pc7; touch /tmp/zel-pwned $(id) `id` | x > y";
    const std::string text = "Message from ZEL sent by op\r\n\r\nline 2 \"quoted\" $HOME";
    EXPECT_EQ(NetSendMessage(target, "", text), 0);
    // With an empty user no -U is passed. The target always follows -M and the list ends with -N.
    EXPECT_EQ(fake.Args(), "-M\n" + target + "\n-N\n");
    EXPECT_EQ(fake.Input(), text);
    EXPECT_FALSE(std::filesystem::exists("/tmp/zel-pwned"));

    EXPECT_EQ(NetSendMessage("-x", "operator", "hi"), 0);
    EXPECT_EQ(fake.Args(), "-M\n-x\n-U\noperator\n-N\n");
    // Restores the default program so later tests use it.
    SetNetMessengerProgram("smbclient");
}

TEST(StdNetwrk, MessengerFailuresAreItsOwnResultsOr2136)
{
    TFakeMessenger refuses("exit 3");
    SetNetMessengerProgram(refuses.Path());
    // The program's own non-zero exit status is returned as is.
    EXPECT_EQ(NetSendMessage("pc7", "", "hi"), 3);

    SetNetMessengerProgram("/nonexistent/smbclient");
    // A program that cannot be started, whether it is missing at a path or not found on PATH,
    // gives 2136.
    EXPECT_EQ(NetSendMessage("pc7", "", "hi"), 2136);
    SetNetMessengerProgram("zel-no-such-messenger");
    EXPECT_EQ(NetSendMessage("pc7", "", "hi"), 2136);
    SetNetMessengerProgram("smbclient");

    // One that never ends is stopped after its time.
    TFakeMessenger hangs("exec sleep 30");
    // exec makes sleep the process itself, so it is that process which must be stopped when the
    // 300 time limit runs out.
    EXPECT_EQ(SendMessengerPopup(hangs.Path(), "pc7", "", "hi", 300), MESSENGER_NOT_AVAILABLE);
}

TEST(StdNetwrk, WithoutSmbclientTheMessengerIsNotAvailable)
{
    // Skipped when smbclient is on PATH, because the default program would then really run.
    if (zeltest::RunCommand({"sh", "-c", "command -v smbclient >/dev/null"}) == 0)
        GTEST_SKIP() << "smbclient is installed here";
    EXPECT_EQ(NetSendMessage("pc7", "", "hi"), 2136);
}
