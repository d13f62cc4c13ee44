// The security context's forms as the user sees them: the reconnect dialog, the connecting
// box and the login dialog, with and without the host's localiser.
#include "foundation/WindowPlace.h"
#include "secctx/FormLogin.h"
#include "secctx/SecHost.h"
#include "secctx/uFormConnecting.h"
#include "secctx/uFormReconnect.h"
#include "tests/common/GuiApp.h"
#include "tests/secctx/SecCtxTestKit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace zeltest;
using zel::ComPtr;

namespace {

// Holds what a handler read from the reconnect dialog while it was up, so the test can compare it
// after ShowModal returns.
struct TShown {
    std::string Caption;
    std::vector<std::string> Buttons;
    std::vector<std::string> Memo;
};

// Reads the buttons in a fixed order (save, retry, reconnect, stop) and splits the memo on '\n',
// so each shown line becomes one entry.
TShown ReadReconnect(QWidget* w)
{
    TShown shown;
    shown.Caption = w->windowTitle().toStdString();
    for (const char* name : {"btSaveDrawing", "btRetry", "btReconnect", "btStopApp"})
        shown.Buttons.push_back(w->findChild<QPushButton*>(name)->text().toStdString());
    for (const QString& line : w->findChild<QPlainTextEdit*>("Memo1")->toPlainText().split('\n'))
        shown.Memo.push_back(line.toStdString());
    return shown;
}

// A host's localiser with German texts for the application name and the dialogs' keys.
ComPtr<TFakeLocalize> GermanLocalize()
{
    // Entries without a section answer Translate, and the "key|section" entries answer
    // TranslateSection for that form. The memo text holds literal backslash-n pairs and four %s
    // markers; the dialog turns these into line breaks and fills the markers with the button
    // texts, as ReconnectLocalisedWithTheMessageOnTheSecondLine shows.
    ComPtr<TFakeLocalize> localize(new TFakeLocalize);
    localize->Texts = {
        {"AppName", "Zeichner"},
        {"@SaveDrawing|FormReconnect", "Sichern..."},
        {"@Retry|FormReconnect", "Nochmal"},
        {"@Reconnect|FormReconnect", "Neu verbinden"},
        {"@StopApp|FormReconnect", "Beenden"},
        {"@Memo|FormReconnect",
         "Keine Verbindung zum ZEL Server!\\n\\n[%s] sichert die Zeichnung,\\n[%s] wiederholt,\\n"
         "[%s] verbindet neu,\\n[%s] beendet die Anwendung."},
        {"@Reconnecting|FormConnecting", "Verbinde neu"},
        {"@PleaseWait|FormConnecting", "Bitte warten ..."},
        {"FormLoginCtx_Form|SecLogin", "Anmeldung"},
        {"lbUName|SecLogin", "Benutzer"},
        {"lbPassword|SecLogin", "Kennwort"},
        {"btOK|StdDialog", "Gut"},
        {"btCancel|StdDialog", "Abbruch"},
    };
    return localize;
}

// Each test gets the GUI application. TearDown closes any connecting box left up, checks that
// every queued answer was used, and clears a quit caused by an unexpected window, so one test's
// leftovers do not break the next.
class GuiSecDialogs : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }
    void TearDown() override
    {
        zel::StopConnectingBox();
        EXPECT_TRUE(Answers.AllUsed());
        ResetQuit();
    }
    // An unexpected modal window is closed and makes the loop quit, so a test does not hang on a
    // dialog nobody answers.
    TModalAnswers Answers{TModalAnswers::TUnexpected::CloseAndQuit};
};

}  // namespace

TEST_F(GuiSecDialogs, ReconnectWithoutLocaliserShowsTheKeys)
{
    zel::TFormReconnect dialog;
    dialog.SetReconnectMessage("Connection error: X\r\n");
    TShown shown;
    Answers.Then([&](QWidget* w) {
        shown = ReadReconnect(w);
        ClickButton(w, "btRetry");
    });
    // ShowModal blocks in its own loop. The queued handler reads the window and clicks Retry from
    // inside that loop.
    EXPECT_EQ(dialog.ShowModal(), zel::MR_RETRY);
    EXPECT_EQ(shown.Caption, "AppName");
    EXPECT_EQ(shown.Buttons, (std::vector<std::string>{"@SaveDrawing", "@Retry", "@Reconnect", "@StopApp"}));
    // "@Memo" has no second line, so the message is not shown.
    EXPECT_EQ(shown.Memo, std::vector<std::string>{"@Memo"});
}

// The message is placed as the second memo line, after the first line of the localised text, with
// its CR LF removed. Each [%s] is filled with the matching button caption in button order.
TEST_F(GuiSecDialogs, ReconnectLocalisedWithTheMessageOnTheSecondLine)
{
    ComPtr<TFakeLocalize> localize = GermanLocalize();
    zel::TFormReconnect dialog;
    dialog.SetLocalize(localize.Get());
    dialog.SetReconnectMessage("Connection error: ARP COULD NOT RESOLVE SERVER ADRESS\r\n");
    TShown shown;
    Answers.Then([&](QWidget* w) {
        shown = ReadReconnect(w);
        ClickButton(w, "btStopApp");
    });
    EXPECT_EQ(dialog.ShowModal(), zel::MR_STOP_APP);
    EXPECT_EQ(shown.Caption, "Zeichner");
    EXPECT_EQ(shown.Buttons, (std::vector<std::string>{"Sichern...", "Nochmal", "Neu verbinden", "Beenden"}));
    EXPECT_EQ(shown.Memo, (std::vector<std::string>{
                              "Keine Verbindung zum ZEL Server!",
                              "Connection error: ARP COULD NOT RESOLVE SERVER ADRESS",
                              "",
                              "[Sichern...] sichert die Zeichnung,",
                              "[Nochmal] wiederholt,",
                              "[Neu verbinden] verbindet neu,",
                              "[Beenden] beendet die Anwendung.",
                          }));
    // The caption without a section, every other text from the form's section.
    EXPECT_EQ(localize->Calls,
              (std::vector<std::string>{"AppName", "@SaveDrawing|FormReconnect", "@Retry|FormReconnect",
                                        "@Reconnect|FormReconnect", "@StopApp|FormReconnect", "@Memo|FormReconnect"}));
}

TEST_F(GuiSecDialogs, ReconnectChoices)
{
    const struct {
        const char* Button;  // null: Escape
        int Result;
    } cases[] = {
        {"btSaveDrawing", 105}, {"btRetry", 102}, {"btReconnect", 103}, {"btStopApp", 104}, {nullptr, 2},
    };
    // The handler captures c by reference. It runs inside the ShowModal of the same iteration,
    // while c still refers to that case.
    for (const auto& c : cases) {
        zel::TFormReconnect dialog;
        Answers.Then([&](QWidget* w) {
            if (c.Button)
                ClickButton(w, c.Button);
            else
                QTest::keyClick(w, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.ShowModal(), c.Result) << (c.Button ? c.Button : "Escape");
    }
}

// A failing translation throws EHostCallError out of ShowModal before the window shows, so no
// handler is used and Shown stays 0. "@Retry" fails the sectioned call because the fake matches
// failures on the key alone.
TEST_F(GuiSecDialogs, LocaliserErrorEndsTheShowBeforeTheWindowAppears)
{
    ComPtr<TFakeLocalize> localize = GermanLocalize();
    localize->Fail = {"@Retry"};
    zel::TFormReconnect dialog;
    dialog.SetLocalize(localize.Get());
    EXPECT_THROW(dialog.ShowModal(), zel::EHostCallError);
    EXPECT_FALSE(dialog.isVisible());

    zel::TFormLoginCtx login;
    login.SetLocalize(localize.Get());
    // The fail list is set after SetLocalize, so the login's texts are translated during
    // ShowModal, not when the localiser is handed over.
    localize->Fail = {"btOK"};
    EXPECT_THROW(login.ShowModal(), zel::EHostCallError);
    EXPECT_EQ(Answers.Shown(), 0);
}

// Only one box is up at a time: a second Start leaves the first box and its texts in place. A Stop
// with no box up does nothing.
TEST_F(GuiSecDialogs, OneConnectingBoxAtMost)
{
    ComPtr<TFakeLocalize> localize = GermanLocalize();
    zel::StopConnectingBox();  // none up: nothing happens
    zel::StartConnectingBox(nullptr, localize.Get());
    auto boxes = VisibleWindows("TFormConnecting");
    ASSERT_EQ(boxes.size(), 1u);
    QPointer<QWidget> box = boxes[0];
    EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box->findChild<QLabel*>("lbOne")->text(), "Verbinde neu");
    EXPECT_EQ(box->findChild<QLabel*>("lbTwo")->text(), "Bitte warten ...");
    EXPECT_EQ(box->windowTitle(), "Zeichner");
    // The test's holder plus the one reference the box keeps while it is up.
    EXPECT_EQ(localize->RefCount(), 2u);

    zel::StartConnectingBox(nullptr, nullptr);
    EXPECT_EQ(VisibleWindows("TFormConnecting"), boxes);
    zel::StopConnectingBox();
    EXPECT_TRUE(VisibleWindows("TFormConnecting").empty());
    EXPECT_TRUE(box.isNull());  // freed
    // Stopping the box gives the localiser's reference back.
    EXPECT_EQ(localize->RefCount(), 1u);
    zel::StopConnectingBox();

    // Without a localiser the keys show.
    zel::StartConnectingBox(nullptr, nullptr);
    boxes = VisibleWindows("TFormConnecting");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->findChild<QLabel*>("lbOne")->text(), "@Reconnecting");
    EXPECT_EQ(boxes[0]->windowTitle(), "AppName");
    zel::StopConnectingBox();
}

// The box keeps its design size (a client area of 319 x 32 at least) and grows so that its
// texts are read whole.
TEST_F(GuiSecDialogs, ConnectingBoxKeepsItsDesignSizeAndFitsItsTexts)
{
    // A short pair and a long pair, so both the minimum size and the growth are checked.
    const std::pair<const char*, const char*> texts[] = {
        {"Reconnecting", "Please wait ..."},
        {"Verbindung zum Server wird neu aufgebaut", "Bitte warten Sie, bis die Verbindung zum ZEL Server steht ..."},
    };
    for (const auto& [one, two] : texts) {
        SCOPED_TRACE(one);
        ComPtr<TFakeLocalize> localize(new TFakeLocalize);
        localize->Texts = {{"@Reconnecting|FormConnecting", one}, {"@PleaseWait|FormConnecting", two}};
        zel::StartConnectingBox(nullptr, localize.Get());
        const auto boxes = VisibleWindows("TFormConnecting");
        ASSERT_EQ(boxes.size(), 1u);
        QWidget* box = boxes[0];
        EXPECT_GE(box->width(), 319);
        EXPECT_GE(box->height(), 32);
        // Each label must be at least its size hint and lie wholly inside the box, so no text is
        // clipped.
        for (const char* name : {"lbOne", "lbTwo"}) {
            auto* label = box->findChild<QLabel*>(name);
            EXPECT_GE(label->width(), label->sizeHint().width()) << name;
            EXPECT_GE(label->height(), label->sizeHint().height()) << name;
            EXPECT_TRUE(box->rect().contains(label->geometry())) << name;
        }
        zel::StopConnectingBox();
    }
}

TEST_F(GuiSecDialogs, ConnectingBoxWithAFailingLocaliserIsNotUp)
{
    ComPtr<TFakeLocalize> localize = GermanLocalize();
    localize->Fail = {"@PleaseWait"};
    // "@PleaseWait" is the second text, so the start fails part way. The throw must leave no
    // window up and no extra reference on the localiser.
    EXPECT_THROW(zel::StartConnectingBox(nullptr, localize.Get()), zel::EHostCallError);
    EXPECT_TRUE(VisibleWindows("TFormConnecting").empty());
    EXPECT_EQ(localize->RefCount(), 1u);
    // A later start without a localiser still works, so the failed start left no box behind that
    // blocks it. TearDown closes this box.
    zel::StartConnectingBox(nullptr, nullptr);
    EXPECT_EQ(VisibleWindows("TFormConnecting").size(), 1u);
}

// The box is owned by the widget passed in: destroying the owner takes the box with it.
TEST_F(GuiSecDialogs, ConnectingBoxGoesWithItsOwner)
{
    auto owner = std::make_unique<QWidget>();
    zel::StartConnectingBox(owner.get(), nullptr);
    ASSERT_EQ(VisibleWindows("TFormConnecting").size(), 1u);
    owner.reset();
    EXPECT_TRUE(VisibleWindows("TFormConnecting").empty());
    // Stop must cope with a box its owner has already destroyed.
    zel::StopConnectingBox();  // the box is gone already
    // A new box can start afterwards, so the destroyed box no longer counts as up.
    zel::StartConnectingBox(nullptr, nullptr);
    EXPECT_EQ(VisibleWindows("TFormConnecting").size(), 1u);
}

// The preset name is shown disabled. Typing into the password and pressing Return accepts the
// dialog, and both texts are then read back from the dialog.
TEST_F(GuiSecDialogs, LoginWithPresetNameAndEnterOnThePassword)
{
    zel::TFormLoginCtx dialog;
    dialog.SetUserNameEnabled(false);
    dialog.SetUserName("Default");
    std::string shownName;
    bool nameEnabled = true;
    Answers.Then([&](QWidget* w) {
        auto* name = w->findChild<QLineEdit*>("edUName");
        auto* password = w->findChild<QLineEdit*>("edUPass");
        shownName = name->text().toStdString();
        nameEnabled = name->isEnabled();
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        password->setFocus();
        QTest::keyClicks(password, "geheim");
        QTest::keyClick(password, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.ShowModal(), zel::MR_OK);
    EXPECT_EQ(shownName, "Default");
    EXPECT_FALSE(nameEnabled);
    EXPECT_EQ(dialog.UserName(), "Default");
    EXPECT_EQ(dialog.Password(), "geheim");
}

// Both Cancel and Escape must keep the texts as they were before the show and throw away what was
// typed into the password.
TEST_F(GuiSecDialogs, LoginCancelledKeepsTheTexts)
{
    for (bool escape : {false, true}) {
        zel::TFormLoginCtx dialog;
        dialog.SetUserName("anna");
        dialog.SetPassword("before");
        Answers.Then([&](QWidget* w) {
            QTest::keyClicks(w->findChild<QLineEdit*>("edUPass"), "typed");
            if (escape)
                QTest::keyClick(w, Qt::Key_Escape);
            else
                ClickButton(w, "btCancel");
        });
        EXPECT_EQ(dialog.ShowModal(), zel::MR_CANCEL);
        EXPECT_EQ(dialog.UserName(), "anna");
        EXPECT_EQ(dialog.Password(), "before");
    }
}

// The login is parented to a native window id rather than a QWidget and must end up centred on the
// host's frame.
TEST_F(GuiSecDialogs, LoginTextsAndPlace)
{
    ComPtr<TFakeLocalize> localize = GermanLocalize();
    QWidget host;
    host.setGeometry(100, 80, 600, 400);
    host.show();
    zel::TFormLoginCtx dialog;
    dialog.SetLocalize(localize.Get());
    // winId makes Qt create the host's native window, which becomes the dialog's parent.
    dialog.SetParentWnd(host.winId());
    std::vector<std::string> texts;
    QPoint place;
    QPoint expected;
    Answers.Then([&](QWidget* w) {
        texts = {w->windowTitle().toStdString(), w->findChild<QLabel*>("lbUName")->text().toStdString(),
                 w->findChild<QLabel*>("lbPassword")->text().toStdString(),
                 w->findChild<QPushButton*>("btOK")->text().toStdString(),
                 w->findChild<QPushButton*>("btCancel")->text().toStdString()};
        // Placed by its frame once the window manager has framed it.
        const auto centred = [&] { return zel::CentredOn(zel::WindowFrame(&host), zel::WindowFrame(w).size()); };
        // Waits up to 5000 ms because the window manager frames the window asynchronously. The
        // result is ignored; place and expected are compared after ShowModal, so a timeout still
        // shows as a failure.
        static_cast<void>(QTest::qWaitFor([&] { return zel::WindowFrame(w).topLeft() == centred(); }, 5000));
        place = zel::WindowFrame(w).topLeft();
        expected = centred();
        ClickButton(w, "btOK");
    });
    EXPECT_EQ(dialog.ShowModal(), zel::MR_OK);
    EXPECT_EQ(texts, (std::vector<std::string>{"Anmeldung", "Benutzer", "Kennwort", "Gut", "Abbruch"}));
    // Only sectioned texts: a missing section is "SecLogin".
    EXPECT_EQ(localize->Calls,
              (std::vector<std::string>{"FormLoginCtx_Form|SecLogin", "lbUName|SecLogin", "lbPassword|SecLogin",
                                        "btOK|StdDialog", "btCancel|StdDialog"}));
    EXPECT_EQ(place, expected);
}
