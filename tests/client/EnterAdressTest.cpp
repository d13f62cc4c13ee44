// The host-and-port dialog: what it hands back, and when its OK looks the host up.
#include "tests/client/ClientTestKit.h"

#include "client/CLI_FormEnterAdress.h"

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>

using namespace zel;
using namespace zeltest;

namespace {

// Each test gets a fresh fixture: an application, one dialog built with its defaults, and one
// answer queue shared by every dialog the test opens.
struct GuiEnterAdress : ::testing::Test {
    QLineEdit* Host() { return Dialog.findChild<QLineEdit*>("edHost"); }
    QSpinBox* Port() { return Dialog.findChild<QSpinBox*>("sedPort"); }
    QPushButton* OK() { return Dialog.findChild<QPushButton*>("OKBtn"); }

    // App is declared before Dialog, and members are built in declaration order, so GuiApp runs
    // before the dialog widget is constructed.
    struct TAppFirst {
        TAppFirst() { GuiApp(); }
    } App;
    TFormEnterAdress Dialog;
    TModalAnswers Answers;
};

}  // namespace

TEST_F(GuiEnterAdress, DesignAndNoLookupWithoutAnEdit)
{
    EXPECT_EQ(Dialog.windowTitle(), "Dialog");
    Dialog.SetHost("");
    Dialog.SetPort(4711);
    // An empty host leaves the edit showing the sample text, and that sample text is what Host
    // later returns.
    EXPECT_EQ(Host()->text(), "hostname[.domain]");
    EXPECT_EQ(Port()->minimum(), 0);
    EXPECT_EQ(Port()->maximum(), 65535);
    EXPECT_TRUE(OK()->isDefault());
    // OK at once closes without a lookup (the sample text would not resolve).
    Answers.Then([this](QWidget*) {
        // The host edit has the focus once the dialog is shown.
        EXPECT_TRUE(Host()->hasFocus());
        OK()->click();
    });
    // The host was not edited, so OK accepts at once without looking the sample text up.
    EXPECT_EQ(Dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(Dialog.Host(), "hostname[.domain]");
    EXPECT_EQ(Dialog.Port(), 4711);
}

TEST_F(GuiEnterAdress, HostsThatPassTheCheckAreHandedBackAsTyped)
{
    // Mixed-case localhost and IPv4 literals pass the check, and Host returns each one with its
    // case unchanged.
    for (const char* host : {"localhost", "LOCALHOST", "LocalHost", "192.168.77.2", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        TFormEnterAdress dialog;
        dialog.SetHost("server");
        Answers.Then([&](QWidget*) {
            dialog.findChild<QLineEdit*>("edHost")->setText(host);
            dialog.findChild<QPushButton*>("OKBtn")->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.Host(), host);
        // SetPort was never called, so the port is the dialog's default.
        EXPECT_EQ(dialog.Port(), 32095);
    }
}

// A host that does not resolve and an IPv6 literal are both rejected, each with its own message.
TEST_F(GuiEnterAdress, AFailedCheckKeepsTheDialogOpenOnce)
{
    struct Case {
        const char* host;
        const char* message;
    };
    const Case cases[] = {
        {"no-such-host.invalid", "Could not resolve host name!"},
        {"::1", "Invalid IP address!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TFormEnterAdress dialog;
        Answers.Then([&](QWidget*) {
            dialog.findChild<QLineEdit*>("edHost")->setText(c.host);
            dialog.findChild<QPushButton*>("OKBtn")->click();
        });
        // The box carries the program's title, not the dialog's design caption.
        Answers.Then([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QApplication::applicationName());
            Answers.Texts.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
        });
        // After the box the dialog is still open; a second OK closes it with the text.
        Answers.Then([&](QWidget* w) {
            // The third handler runs on the dialog itself, which shows that rejecting the host did
            // not close it.
            EXPECT_EQ(w, &dialog);
            EXPECT_TRUE(dialog.findChild<QLineEdit*>("edHost")->isEnabled());
            dialog.findChild<QPushButton*>("OKBtn")->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        // All three queued handlers ran, in the order they were queued.
        EXPECT_TRUE(Answers.AllUsed());
        ASSERT_EQ(Answers.Texts.size(), 1u);
        EXPECT_EQ(Answers.Texts.back(), c.message);
        EXPECT_EQ(dialog.Host(), c.host);
        // Answers belongs to the fixture and is shared by every loop pass, so the recorded text is
        // cleared before the next case.
        Answers.Texts.clear();
    }
}

// Cancel yields Rejected, yet Host and Port still report the edited values.
TEST_F(GuiEnterAdress, CancelHandsBackTheEditsButTheWindowIgnoresThem)
{
    Dialog.SetHost("server");
    Answers.Then([this](QWidget*) {
        Host()->setText("other");
        Port()->setValue(1);
        Dialog.findChild<QPushButton*>("CancelBtn")->click();
    });
    EXPECT_EQ(Dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(Dialog.Host(), "other");
    EXPECT_EQ(Dialog.Port(), 1);
}
