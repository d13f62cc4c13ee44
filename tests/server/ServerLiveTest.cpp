// The main window with a real server object of the library, in the test's own network:
// its start, a client that connects, closing while it is connected and dropping it.
#include "tests/common/GuiApp.h"
#include "tests/common/NetSandbox.h"
#include "tests/server/ServerTestSupport.h"

#include "hostkit/SettingsBootstrap.h"
#include "platform/WideString.h"
#include "server/SVR_FormMain.h"

#include <QListWidget>

#include <gtest/gtest.h>

using namespace zel;
using namespace zeltest;

namespace {

class GuiServerLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        RegIni = std::make_unique<TReginiObj>();
        Window = std::make_unique<TFormMainServer>();
        ASSERT_NE(Window->Server(), nullptr) << "libKORA.so or its server export is missing";
        Window->show();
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

    TRawClient client(BindAddress, 32095);
    ASSERT_TRUE(client.Connected);
    const std::string peer = BindAddress + ":" + std::to_string(client.OwnPort);
    EXPECT_TRUE(WaitFor([&] { return FindLogLine(*Window, " Peer " + peer + " connected") >= 0; }))
        << ::testing::PrintToString(LogLines(*Window));
    QAbstractItemModel* clients = ClientList(*Window)->model();
    ASSERT_TRUE(WaitFor([&] { return clients->rowCount() == 1; }));
    char port[8];
    std::snprintf(port, sizeof port, "%05d", client.OwnPort);
    const std::string line = ClientLines(*Window).at(0);
    EXPECT_EQ(line.rfind(BindAddress + ":" + port + "  @", 0), 0u) << line;
}

TEST_F(GuiServerLive, ClosingWaitsForTheLastClientAndKillDropsIt)
{
    TRawClient client(BindAddress, 32095);
    ASSERT_TRUE(client.Connected);
    QAbstractItemModel* clients = ClientList(*Window)->model();
    ASSERT_TRUE(WaitFor([&] { return clients->rowCount() == 1; }));

    EXPECT_FALSE(Window->close());
    ASSERT_EQ(Boxes.Boxes.size(), 1u);
    EXPECT_EQ(Boxes.Boxes[0].Text,
              "There are still clients connected!\nPlease stopp al clients first and try then again!");
    EXPECT_TRUE(Window->isVisible());

    SelectClientLine(*Window, 0);
    Window->pmiKillClientClick();
    EXPECT_TRUE(WaitFor([&] { return client.ClosedByServer(); }));
    EXPECT_TRUE(WaitFor([&] { return clients->rowCount() == 0; }));
    EXPECT_GE(FindLogLine(*Window, " User killed peer " + BindAddress + ":" + std::to_string(client.OwnPort)), 0)
        << ::testing::PrintToString(LogLines(*Window));
    EXPECT_TRUE(WaitFor([&] { return Window->Server()->CanShutdown(); }));
    EXPECT_TRUE(Window->close());
}

}  // namespace
