// The about box: version and build from a program file's version block, closing keys and
// the maker's links.
#include "tests/common/GuiApp.h"
#include "tests/server/ServerTestSupport.h"

#include "server/uFormAbout.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace zel;

namespace {

// The fourth field of the file version is set to 0 in Version and becomes a four-digit Build. A
// short field is padded with zeros ("17" gives "0017"), and a long one is cut to its first four
// digits ("123456" gives "1234"). A missing fourth field, or an empty input, gives "0000".
TEST(AboutVersion, FourthFieldBecomesTheBuild)
{
    struct TCase {
        const char* FileVersion;
        const char* Version;
        const char* Build;
    };
    for (const TCase& c : {TCase{"1.0.3.17", "1.0.3.0", "0017"}, TCase{"1.2.3", "1.2.3.0", "0000"},
                           TCase{"1.0.0.2", "1.0.0.0", "0002"}, TCase{"2.1.0.123456", "2.1.0.0", "1234"}}) {
        const TAboutVersion shown = AboutVersionOf(c.FileVersion);
        EXPECT_EQ(shown.Version, c.Version) << c.FileVersion;
        EXPECT_EQ(shown.Build, c.Build) << c.FileVersion;
    }
    EXPECT_EQ(AboutVersionOf("").Build, "0000");
}

class GuiAboutBox : public ::testing::Test {
protected:
    // GuiApp runs in the initialiser, before Box is constructed, because FApp is declared before
    // Box and members are built in declaration order.
    GuiAboutBox() : FApp(zeltest::GuiApp()) {}
    QString Label(const char* name) { return Box.findChild<QLabel*>(name)->text(); }
    QApplication& FApp;
    TFormAbout Box;
};

TEST_F(GuiAboutBox, ShowsTheVersionBlockOfTheServerProgram)
{
    EXPECT_EQ(Box.windowTitle(), "About");
    EXPECT_EQ(Label("lblFileVersie"), "0.0.0.0");
    EXPECT_EQ(Label("lblBuild"), "0000");
    Box.ShowVersionInfoOf(std::string(ZEL_BIN_DIR) + "/ZEL");
    EXPECT_EQ(Box.windowTitle(), "ZEL Server");
    EXPECT_EQ(Label("lblProductName"), "ZEL Server");
    EXPECT_EQ(Label("lblFileVersie"), "1.0.0.0");
    EXPECT_EQ(Label("lblBuild"), "0002");
    EXPECT_EQ(Label("lblCopyright"), "Copyright (C) 2026 ZEL Developers");
}

TEST_F(GuiAboutBox, AProgramWithoutVersionBlockShowsBuildZeros)
{
    // The test program carries no version block.
    Box.show();
    EXPECT_EQ(Box.windowTitle(), "ZEL Server");
    EXPECT_EQ(Label("lblCopyright"), "");
    EXPECT_EQ(Label("lblBuild"), "0000");
    Box.hide();
}

// Escape and Return both hide the box. Only Return's result is checked as Accepted.
TEST_F(GuiAboutBox, EscapeAndEnterCloseTheBox)
{
    Box.show();
    QTest::keyClick(&Box, Qt::Key_Escape);
    EXPECT_FALSE(Box.isVisible());
    Box.show();
    QTest::keyClick(&Box, Qt::Key_Return);
    EXPECT_FALSE(Box.isVisible());
    EXPECT_EQ(Box.result(), QDialog::Accepted);
}

TEST_F(GuiAboutBox, LinksOpenTheMakersAddresses)
{
    // An opener of our own on PATH records what it was asked to open.
    const zeltest::TTempDir dir("zel-opener");
    const std::string record = dir / "opened.txt";
    // The script appends its first argument and a newline on each call, so two clicks give two
    // lines.
    zeltest::WriteFile(dir / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + record + "'\n");
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);

    Box.show();
    QTest::mouseClick(Box.findChild<QLabel*>("lblWebLink"), Qt::LeftButton);
    QTest::mouseClick(Box.findChild<QLabel*>("imgMailLink"), Qt::LeftButton);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(Box.findChild<QLabel*>("lblWebLink")->toolTip(), "Visit our website");

    std::string opened;
    // Waits up to 100 × 20 ms = 2 s for two lines, because the openers write after the clicks have
    // returned.
    for (int i = 0; i < 100; ++i) {
        opened = zeltest::ReadFile(record);
        if (std::count(opened.begin(), opened.end(), '\n') >= 2)
            break;
        QTest::qWait(20);
    }
    // The two openers run detached, so their lines may come in either order.
    EXPECT_NE(opened.find(std::string(MAKER_WEB_ADDRESS) + "\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find(std::string(MAKER_MAIL_ADDRESS) + "\n"), std::string::npos) << opened;
    Box.hide();
}

}  // namespace
