// The client list's actions: the tokens of a line, the popup's items, sending a message and
// dropping a client.
#include "tests/common/FakeMessenger.h"
#include "tests/common/GuiApp.h"
#include "tests/server/FakeVantServer.h"
#include "tests/server/ServerTestSupport.h"

#include "hostkit/SettingsBootstrap.h"
#include "hostkit/StdNetwrk.h"
#include "server/SVR_ClientLine.h"
#include "server/SVR_FormMain.h"

#include <QAction>
#include <QListWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace zel;
using namespace zeltest;

namespace {

// Each case feeds one line to ParseClientLine. The address is the text before the first ':' or
// space. The port is the decimal digits after it, with leading zeros read away, so "01234" gives
// 1234. A non-digit among them, or no digits at all, gives 0. At most five digits are read, so
// "1234567" gives 12345. An empty line gives an empty address and 0.
TEST(ClientLine, AddressAndPortTokens)
{
    struct TCase {
        const char* Line;
        const char* Address;
        int32_t Port;
    };
    for (const TCase& c :
         {TCase{"10.1.2.3:01234  alice@pc7", "10.1.2.3", 1234},
          TCase{"192.168.100.200:65535  bob@", "192.168.100.200", 65535}, TCase{"10.1.2.3", "10.1.2.3", 0},
          TCase{"10.1.2.3:", "10.1.2.3", 0}, TCase{"10.1.2.3:12x45  a@b", "10.1.2.3", 0},
          TCase{"10.1.2.3 01234", "10.1.2.3", 1234}, TCase{"10.1.2.3:1234567", "10.1.2.3", 12345}, TCase{"", "", 0}}) {
        // Streaming c.Line into each expectation names the failing case in the output.
        const TClientLineTokens tokens = ParseClientLine(c.Line);
        EXPECT_EQ(tokens.Address, c.Address) << c.Line;
        EXPECT_EQ(tokens.Port, c.Port) << c.Line;
    }
    // An address longer than 16 characters is cut to its first 16, so "1234567890abcdefXYZ" gives
    // "1234567890abcdef".
    EXPECT_EQ(ParseClientLine("1234567890abcdefXYZ:80").Address, "1234567890abcdef");
}

// Builds the server's main window around a fake server, with AdvancedFeature written to a fresh
// settings object before the window is constructed. It looks up the two popup actions by object
// name.
class GuiClientList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Qt application object has to exist before any widget is built.
        GuiApp();
        RegIni = std::make_unique<TReginiObj>();
        RegIni->WriteValue("SERVER", "AdvancedFeature", TValue(true), false);
        Fake = ComPtr<TFakeVantServer>(new TFakeVantServer);
        ComPtr<TFakeVantServer> fake = Fake;
        // The lambda holds its own ComPtr copy and returns the same fake on every call, so the
        // test's Fake and the window share one server object.
        Window = std::make_unique<TFormMainServer>([fake] { return ComPtr<IVantServer>(fake.Get()); });
        Clients = ClientList(*Window);
        // findChild returns null if no action has that object name, and the tests would then crash
        // on first use.
        SendMsg = Window->findChild<QAction*>("pmiSendMsg");
        Kill = Window->findChild<QAction*>("pmiKillClient");
    }
    void TearDown() override
    {
        // The window is destroyed before the settings object it was built with, the reverse of
        // SetUp's order.
        Window.reset();
        RegIni.reset();
    }

    // Reports a client-list text and waits until the list shows its lines.
    void Report(const char16_t* text, int lines)
    {
        // Sink is the window's callback held by the fake. Calling it stands in for the server
        // announcing a new client list of CR LF separated lines.
        Fake->Sink->ClientListChanged(text);
        // The list may fill after this call returns, so it is polled. An ASSERT here ends only
        // this helper, not the calling test.
        ASSERT_TRUE(WaitFor([&] { return Clients->model()->rowCount() == lines; }));
    }

    ComPtr<TFakeVantServer> Fake;
    std::unique_ptr<TFormMainServer> Window;
    QListView* Clients = nullptr;
    QAction* SendMsg = nullptr;
    QAction* Kill = nullptr;
    // Records each box the window opens (kind, title, text) instead of showing it, and answers
    // input boxes from its Answers queue.
    TBoxRecorder Boxes;
};

// Both items are enabled only while a line is selected. A newly reported list drops the selection,
// so they turn off again.
TEST_F(GuiClientList, PopupItemsNeedASelectedLineAndAReloadClearsIt)
{
    // The popup is a custom context menu, so the test opens it by calling the window's handler
    // directly.
    EXPECT_EQ(Clients->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(SendMsg->text(), "Send Message");
    EXPECT_EQ(Kill->text(), "Kill ");
    Window->PopupMenuClientsPopup();
    EXPECT_FALSE(SendMsg->isEnabled());
    EXPECT_FALSE(Kill->isEnabled());

    Report(u"10.1.2.3:01234  alice@pc7\r\n", 1);
    SelectClientLine(*Window, 0);
    Window->PopupMenuClientsPopup();
    EXPECT_TRUE(SendMsg->isEnabled());
    EXPECT_TRUE(Kill->isEnabled());

    // The two-line report replaces the list; the selection of row 0 is not carried over.
    Report(u"10.1.2.3:01234  alice@pc7\r\n10.1.2.4:01235  bob@pc8\r\n", 2);
    Window->PopupMenuClientsPopup();
    EXPECT_FALSE(SendMsg->isEnabled());
    EXPECT_FALSE(Kill->isEnabled());
}

TEST_F(GuiClientList, KillDropsTheSelectedClientWithoutAsking)
{
    Report(u"10.1.2.3:01234  alice@pc7\r\n10.1.2.4:00080  bob@pc8\r\n", 2);
    Window->pmiKillClientClick();
    EXPECT_TRUE(Fake->Killed.empty());
    SelectClientLine(*Window, 1);
    Window->pmiKillClientClick();
    ASSERT_EQ(Fake->Killed.size(), 1u);
    EXPECT_EQ(Fake->Killed[0].first, "10.1.2.4");
    EXPECT_EQ(Fake->Killed[0].second, 80);
    // No box at all, not even a confirmation, is shown.
    EXPECT_TRUE(Boxes.Boxes.empty());
}

class GuiClientMessage : public GuiClientList {
protected:
    void TearDown() override
    {
        // Puts the default messenger program back before the fixture destroys Messenger, so no
        // later test is left pointing at the fake's path.
        SetNetMessengerProgram("smbclient");
        GuiClientList::TearDown();
    }

    // A messenger of our own that ends with exitCode.
    void UseMessenger(int exitCode)
    {
        // The fake messenger runs a script that ends with the given exit code and records its
        // arguments, its input and whether it ran.
        Messenger = std::make_unique<TFakeMessenger>("exit " + std::to_string(exitCode));
        SetNetMessengerProgram(Messenger->Path());
    }

    std::unique_ptr<TFakeMessenger> Messenger;
};

// The input box's title is "Message to " plus the whole selected line. The messenger gets "-M" and
// the client's address as its first arguments. Its input holds a header, then a blank line, then
// the typed text.
TEST_F(GuiClientMessage, SendsTheTypedTextToTheClientsAddress)
{
    UseMessenger(0);
    Report(u"10.1.2.3:01234  alice@pc7\r\n", 1);
    SelectClientLine(*Window, 0);
    Boxes.Answers.push_back(TBoxAnswer{true, "Please log off"});
    Window->pmiSendMsgClick();
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Kind, TBoxKind::Input);
    EXPECT_EQ(Boxes.Boxes[0].Title, "Message to 10.1.2.3:01234  alice@pc7");
    EXPECT_EQ(Boxes.Boxes[0].Text, "Message");
    // rfind from position 0 is a prefix test on the newline-separated argument list.
    EXPECT_EQ(Messenger->Args().rfind("-M\n10.1.2.3\n", 0), 0u) << Messenger->Args();
    const std::string message = Messenger->Input();
    EXPECT_NE(message.find("Message from ZEL Server"), std::string::npos) << message;
    EXPECT_NE(message.find(" sent by "), std::string::npos) << message;
    EXPECT_NE(message.find("\r\n\r\nPlease log off"), std::string::npos) << message;
}

TEST_F(GuiClientMessage, AnEmptyOrCancelledAnswerSendsNothing)
{
    UseMessenger(0);
    Report(u"10.1.2.3:01234  alice@pc7\r\n", 1);
    SelectClientLine(*Window, 0);
    Boxes.Answers.push_back(TBoxAnswer{true, ""});
    Window->pmiSendMsgClick();
    Window->pmiSendMsgClick();  // no answer queued: cancelled
    // Both clicks showed their input box, and no error box followed either of them.
    EXPECT_EQ(Boxes.Boxes.size(), 2u);
    EXPECT_FALSE(Messenger->Ran());
}

// The messenger exiting with 1 counts as a failed send. The report names only the address, without
// the port.
TEST_F(GuiClientMessage, AFailedSendIsReported)
{
    UseMessenger(1);
    Report(u"10.9.8.7:01234  alice@pc7\r\n", 1);
    SelectClientLine(*Window, 0);
    Boxes.Answers.push_back(TBoxAnswer{true, "hello"});
    Window->pmiSendMsgClick();
    // Box 0 is the input box and box 1 is the failure report.
    ASSERT_EQ(Boxes.Boxes.size(), 2u);
    EXPECT_EQ(Boxes.Boxes[1].Text, "Could not send message to 10.9.8.7!");
}

}  // namespace
