// The main window with a real server object of the library, in the test's own network:
// its start, a client that connects, closing while it is connected and dropping it.
#include "tests/common/CommandWire.h"
#include "tests/common/GuiApp.h"
#include "tests/common/NetSandbox.h"
#include "tests/common/RawPeer.h"
#include "tests/server/ServerTestSupport.h"

#include "foundation/BIXString.h"
#include "foundation/LogBook.h"
#include "hostkit/SettingsBootstrap.h"
#include "platform/WideString.h"
#include "server/SVR_FormMain.h"

#include <QListWidget>

#include <gtest/gtest.h>

using namespace zel;
using namespace zeltest;

namespace {

// Builds the window without a factory, so it uses the library's real server. Each test starts only
// after "Server ready." is logged, and knows the address the server bound to.
class GuiServerLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        RegIni = std::make_unique<TReginiObj>();
        Window = std::make_unique<TFormMainServer>();
        // A fatal failure in SetUp skips the test body, so no test runs without a server.
        ASSERT_NE(Window->Server(), nullptr) << "libKORA.so or its server export is missing";
        Window->show();
        // A real start can take a while, so the wait is up to 20000 ms, and the log is printed if
        // it fails.
        ASSERT_TRUE(WaitFor([&] { return FindLogLine(*Window, "Server ready.") >= 0; }, 20000))
            << ::testing::PrintToString(LogLines(*Window));
        TBStr address;
        Window->Server()->GetBindAddress(address.Put());
        BindAddress = address.Str();
    }
    void TearDown() override
    {
        Window.reset();
        RegIni.reset();
    }

    std::unique_ptr<TFormMainServer> Window;
    std::string BindAddress;
    TBoxRecorder Boxes;
};

// Checks the log's opening lines and the defaults: binding port 32095, ARPd port 32097, a 300000
// ms lifeping cycle, and no mask line. A raw connection then appears both in the log and as a
// client line.
TEST_F(GuiServerLive, StartsWithDefaultsAndShowsAConnectingClient)
{
    const std::vector<std::string> lines = LogLines(*Window);
    EXPECT_EQ(lines[0].rfind("ZEL Server V", 0), 0u);
    EXPECT_EQ(lines[2], "---");
    EXPECT_EQ(FindLogLine(*Window, " Server loading."), 3);
    const int ready = FindLogLine(*Window, " Server ready.");
    EXPECT_EQ(FindLogLine(*Window, " AppID=PN"), ready + 1);
    EXPECT_EQ(FindLogLine(*Window, "ArpMask is"), -1);
    EXPECT_EQ(Window->Server()->GetBindPort(), 32095);
    EXPECT_EQ(Window->Server()->GetArpdPort(), 32097);
    EXPECT_EQ(Window->Server()->GetLifepingCycle(), 300000u);
    EXPECT_TRUE(Boxes.Boxes.empty());

    TRawPeer client;
    ASSERT_TRUE(client.Connect(BindAddress, 32095));
    // The log names the peer with its port unpadded.
    const std::string peer = BindAddress + ":" + std::to_string(client.LocalPort());
    EXPECT_TRUE(WaitFor([&] { return FindLogLine(*Window, " Peer " + peer + " connected") >= 0; }))
        << ::testing::PrintToString(LogLines(*Window));
    QAbstractItemModel* clients = ClientList(*Window)->model();
    ASSERT_TRUE(WaitFor([&] { return clients->rowCount() == 1; }));
    char port[8];
    // The list pads the port to five digits, so 1234 shows as "01234". Nothing comes before '@'
    // because this peer sent no login.
    std::snprintf(port, sizeof port, "%05d", client.LocalPort());
    const std::string line = ClientLines(*Window).at(0);
    EXPECT_EQ(line.rfind(BindAddress + ":" + port + "  @", 0), 0u) << line;
}

// Closing is refused with a box while a client is connected. Kill closes the socket, empties the
// list and logs the peer. Only once the server allows shutdown does close succeed.
TEST_F(GuiServerLive, ClosingWaitsForTheLastClientAndKillDropsIt)
{
    TRawPeer client;
    ASSERT_TRUE(client.Connect(BindAddress, 32095));
    QAbstractItemModel* clients = ClientList(*Window)->model();
    ASSERT_TRUE(WaitFor([&] { return clients->rowCount() == 1; }));

    EXPECT_FALSE(Window->close());
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text,
              "There are still clients connected!\nPlease stopp al clients first and try then again!");
    EXPECT_TRUE(Window->isVisible());

    SelectClientLine(*Window, 0);
    Window->pmiKillClientClick();
    // WaitFor repeats the zero-timeout check until the socket is seen closed.
    EXPECT_TRUE(WaitFor([&] { return client.WaitClosed(0); }));
    EXPECT_TRUE(WaitFor([&] { return clients->rowCount() == 0; }));
    EXPECT_GE(FindLogLine(*Window, " User killed peer " + BindAddress + ":" + std::to_string(client.LocalPort())), 0)
        << ::testing::PrintToString(LogLines(*Window));
    EXPECT_TRUE(WaitFor([&] { return Window->Server()->CanShutdown(); }));
    EXPECT_TRUE(Window->close());
}

// Texts of a peer reach the log book file, the log and the client list as the characters
// they are: none becomes a line break or a NUL on its way (U+010A is no line feed, U+0100
// and a CJK character end nothing), and invisible format characters show as "?".
TEST_F(GuiServerLive, PeerTextsNeitherForgeNorCutLinesOfTheLogBookTheLogOrTheList)
{
    TTempDir dir("zel-peertext");
    const std::string book = dir / "LOGBOOK.txt";
    // Sends the log book to a file in a temporary directory, so its bytes can be checked
    // afterwards.
    LogOpenFile(book);
    struct TRow {
        std::string Sent;
        std::string Shown;
    };
    const TRow rows[] = {
        {"X\u010A20:29:59 Server stopped\u010DY", "X\u010A20:29:59 Server stopped\u010DY"},
        {"Z\u0100 hidden rest", "Z\u0100 hidden rest"},
        {"\u4E00\u4E8C\u3000\u0A00\u0D0A", "\u4E00\u4E8C\u3000\u0A00\u0D0A"},
        {"a\u061Cb\uFEFFc\u200Bd\u2060e\u00ADf\u202Eg", "a?b?c?d?e?f?g"},
        {"h\r\ni\u0085j\u2028k", "h??i?j?k"},
    };
    std::vector<std::unique_ptr<TRawPeer>> clients;
    for (const TRow& row : rows) {
        clients.push_back(std::make_unique<TRawPeer>());
        ASSERT_TRUE(clients.back()->Connect(BindAddress, 32095));
        clients.back()->Send(LoginLine("01000004", row.Sent) + LoginLine("02000004", "1.0") + "20000004\r\n");
        const std::string greeting = "Welcome to the ZEL\r\n01000000\r\n";
        // The reply must be the greeting followed by 24 more bytes, read within 5000 ms.
        EXPECT_EQ(clients.back()->Read(greeting.size() + 24, 5000), greeting + "010000040200000420000004");
    }
    // True once each row's Shown text appears between two spaces and an '@' in some client line.
    auto listed = [&] {
        const std::vector<std::string> lines = ClientLines(*Window);
        return std::all_of(std::begin(rows), std::end(rows), [&](const TRow& row) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find("  " + row.Shown + "@") != std::string::npos;
            });
        });
    };
    EXPECT_TRUE(WaitFor(listed)) << ::testing::PrintToString(ClientLines(*Window));
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i]->Send(LoginLine("03000004", rows[i].Sent));
    for (const TRow& row : rows) {
        const std::string refused = " Client application " + row.Shown + " is not supported by this server!";
        EXPECT_TRUE(WaitFor([&] { return FindLogLine(*Window, refused) >= 0; }))
            << ::testing::PrintToString(LogLines(*Window));
    }
    EXPECT_TRUE(WaitFor([&] { return ClientList(*Window)->model()->rowCount() == 0; }));
    // The file is closed before it is read back.
    LogCloseFile();

    // The log book: every line ends with CR LF, no other control byte anywhere, each text
    // whole in its own line, the trace of its heartbeat with the bytes shown.
    const std::string bytes = ReadFile(book);
    std::vector<std::string> lines;
    // Splits the file on CR LF. A tail with no CR LF fails the test.
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "an unended line";
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    for (const std::string& line : lines) {
        // No byte below 0x20 and no 0x7F may appear inside a line, so no raw control character got
        // through.
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) << line;
        // No line may begin with the time text hidden in the first row.
        EXPECT_NE(line.rfind("20:29:59", 0), 0u) << "a forged line";
    }
    // Matches lines by their ending, so the time and level prefix of each log book line is
    // ignored.
    auto hasLine = [&](const std::string& ending) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() >= ending.size()
                   && line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
        });
    };
    for (const TRow& row : rows) {
        EXPECT_TRUE(hasLine(" Client application " + row.Shown + " is not supported by this server!")) << row.Shown;
        // The trace line shows the text with its control characters escaped.
        EXPECT_TRUE(hasLine("2:" + EscapeCtrlChars(row.Shown) + "@" + BindAddress + " OK")) << row.Shown;
    }
}

}  // namespace
