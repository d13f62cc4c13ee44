// The localized message dialogs: each dialog is the real message box, read when it is up and
// active and closed by pressing one of its buttons.
#include "foundation/DialogsEx.h"
#include "foundation/WindowPlace.h"
#include "tests/common/GuiApp.h"
#include "tests/common/ModalAnswers.h"
#include "tests/common/TestFiles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace zel;

namespace {

// What a message box showed when it came up.
struct TSeen {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    // Object name and caption of each button, in the order the box made them.
    std::vector<std::pair<QString, QString>> Buttons;
    // Object name of the widget that had the focus.
    QString Focus;
};

QMessageBox* OpenBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Runs show() and, once its message box is up and active, reads it into seen and hands it
// to act, which closes it.
TMsgDlgBtn Drive(const std::function<TMsgDlgBtn()>& show, TSeen& seen, const std::function<void(QMessageBox&)>& act)
{
    zeltest::GuiApp();
    QTimer poll;
    bool handled = false;
    const QDeadlineTimer deadline(20000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = OpenBox();
        if (handled || !box)
            return;
        if (!box->isActiveWindow() && !deadline.hasExpired())
            return;
        handled = true;
        EXPECT_TRUE(box->isActiveWindow()) << "the box never became active";
        seen.Caption = box->windowTitle();
        seen.Text = box->text();
        seen.Icon = box->icon();
        for (QPushButton* b : box->findChildren<QPushButton*>())
            seen.Buttons.emplace_back(b->objectName(), b->text());
        if (QWidget* focus = QApplication::focusWidget())
            seen.Focus = focus->objectName();
        act(*box);
    });
    poll.start(10);
    const TMsgDlgBtn result = show();
    EXPECT_TRUE(handled);
    return result;
}

// Closes the box with a click on the button named name.
std::function<void(QMessageBox&)> Press(const QString& name)
{
    return [name](QMessageBox& box) {
        QPushButton* button = box.findChild<QPushButton*>(name);
        if (!button) {
            ADD_FAILURE() << "no button " << name.toStdString();
            box.reject();
            return;
        }
        QTest::mouseClick(button, Qt::LeftButton);
    };
}

TMsgDlgBtn Drive(const std::function<TMsgDlgBtn()>& show, TSeen& seen, const QString& press)
{
    return Drive(show, seen, Press(press));
}

// A plain window of the application, shown and active.
class TActiveWindow {
public:
    explicit TActiveWindow(const QRect& geometry)
    {
        FWindow.setGeometry(geometry);
        FWindow.show();
        Activate();
    }
    // Brings the window back to the front, as the user does after a dialog closed.
    void Activate()
    {
        FWindow.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&FWindow));
    }
    QRect Frame() const { return WindowFrame(&FWindow); }

private:
    QWidget FWindow;
};

// The active window of an earlier test is gone once it is closed, but the application
// learns that only from the window system.
void NoActiveWindow()
{
    zeltest::GuiApp();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == nullptr, 10000);
}

TEST(GuiDialogsEx, CaptionAndIconOfEveryTypeAndLanguage)
{
    zeltest::GuiApp();
    const QString oldTitle = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Program title"));
    struct TCase {
        TMsgDlgType Type;
        TMsgDlgLanguage Language;
        const char* Caption;
        QMessageBox::Icon Icon;
    };
    const TCase cases[] = {
        {mtWarning, dlDutch, "Waarschuwing", QMessageBox::Warning},
        {mtWarning, dlGerman, "Warnung", QMessageBox::Warning},
        {mtWarning, dlEnglish, "Warning", QMessageBox::Warning},
        {mtError, dlDutch, "Fout", QMessageBox::Critical},
        {mtError, dlGerman, "Fehler", QMessageBox::Critical},
        {mtError, dlEnglish, "Error", QMessageBox::Critical},
        {mtInformation, dlDutch, "Informatie", QMessageBox::Information},
        {mtInformation, dlGerman, "Information", QMessageBox::Information},
        {mtInformation, dlEnglish, "Information", QMessageBox::Information},
        {mtConfirmation, dlDutch, "Bevestiging", QMessageBox::Question},
        {mtConfirmation, dlGerman, "Bestätigung", QMessageBox::Question},
        {mtConfirmation, dlEnglish, "Confirmation", QMessageBox::Question},
        {mtCustom, dlDutch, "Program title", QMessageBox::NoIcon},
        {mtCustom, dlGerman, "Program title", QMessageBox::NoIcon},
        {mtCustom, dlEnglish, "Program title", QMessageBox::NoIcon},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Caption) + " " + std::to_string(c.Language));
        TSeen seen;
        const TMsgDlgBtn result = Drive(
            [&] {
                return MessageDlgEx("Save the list?", c.Type, {mbYes, mbNo}, 0, -1, -1, "", mbNone, c.Language);
            },
            seen, "No");
        EXPECT_EQ(result, mbNo);
        EXPECT_EQ(seen.Caption, QString::fromUtf8(c.Caption));
        EXPECT_EQ(seen.Icon, c.Icon);
        EXPECT_EQ(seen.Text, "Save the list?");
    }
    QGuiApplication::setApplicationDisplayName(oldTitle);
}

// Every button of the set, in the order of their numbers, captioned in the dialog's language;
// the result is the number of the button pressed, also for more than six buttons.
TEST(GuiDialogsEx, ButtonCaptionsInEveryLanguage)
{
    const TMsgDlgButtons all = {mbYes,    mbNo,  mbOK,      mbCancel,   mbAbort, mbRetry,
                                mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp};
    const QStringList names = {"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                               "Ignore", "All", "NoToAll", "YesToAll", "Help"};
    struct TCase {
        TMsgDlgLanguage Language;
        QStringList Captions;
        TMsgDlgBtn Press;
    };
    const TCase cases[] = {
        {dlDutch,
         {"Ja", "Nee", "OK", "Annuleren", "Afbreken", "Nogmaals", "Negeren", "Alles", "No All", "Yes All", "Help"},
         mbAll},
        {dlGerman,
         {"Ja", "Nein", "OK", "Abbrechen", "Abbrechen", "Nochmal", "Ignoriere", "Alle", "Nein alle", "Ja alle",
          "Hilfe"},
         mbYesToAll},
        {dlEnglish,
         {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "No All", "Yes All", "Help"},
         mbRetry},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Language);
        TSeen seen;
        const TMsgDlgBtn result =
            Drive([&] { return MessageDlgEx("Replace?", mtConfirmation, all, 0, -1, -1, "", mbNone, c.Language); },
                  seen, names[c.Press]);
        EXPECT_EQ(result, c.Press);
        std::vector<std::pair<QString, QString>> expected;
        for (int i = 0; i < names.size(); ++i)
            expected.emplace_back(names[i], c.Captions[i]);
        EXPECT_EQ(seen.Buttons, expected);
    }

    // The edge of the set: no button at all still gives the user one to close the box with.
    TSeen seen;
    EXPECT_EQ(
        Drive([] { return MessageDlgEx("Done.", mtInformation, {}, 0, -1, -1, "", mbNone, dlGerman); }, seen, "OK"),
        mbOK);
    EXPECT_EQ(seen.Buttons, (std::vector<std::pair<QString, QString>>{{"OK", "OK"}}));
}

// The default button takes the focus, and Enter answers it; it is looked for from the
// second button on, so naming the first one leaves the focus where the box puts it.
TEST(GuiDialogsEx, DefaultButtonTakesTheFocusFromTheSecondButtonOn)
{
    const auto ask = [](TMsgDlgBtn defaultButton) {
        return [defaultButton] {
            return MessageDlgEx("Overwrite the files?", mtWarning, {mbNo, mbOK, mbAll}, 0, -1, -1, "", defaultButton,
                                dlEnglish);
        };
    };
    const auto pressEnter = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); };

    // The box lays its buttons out by role ("All" before "OK" before "No") and focuses the
    // first of that row, so naming the first button by number ("No") can be told apart.
    TSeen platform;
    EXPECT_EQ(Drive(ask(mbNone), platform, pressEnter), mbAll);
    ASSERT_EQ(platform.Focus, "All");

    struct TCase {
        TMsgDlgBtn DefaultButton;
        QString Focus;
        TMsgDlgBtn Enter;
    };
    const TCase cases[] = {
        {mbOK, "OK", mbOK},
        {mbAll, "All", mbAll},
        {mbNo, "All", mbAll},     // the first button is not looked at
        {mbRetry, "All", mbAll},  // not in the set
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.DefaultButton);
        TSeen seen;
        EXPECT_EQ(Drive(ask(c.DefaultButton), seen, pressEnter), c.Enter);
        EXPECT_EQ(seen.Focus, c.Focus);
    }
}

// Placement is by the frame, title bar and borders included. A window manager frames a box
// only once it is up, so the frame is waited for before it is judged.
std::function<void(QMessageBox&)> PressOKWhenPlaced(const std::function<QPoint(const QRect&)>& expected, QRect& frame)
{
    return [expected, &frame](QMessageBox& box) {
        for (QDeadlineTimer deadline(5000); !deadline.hasExpired(); QTest::qWait(10))
            if (WindowFrame(&box).topLeft() == expected(WindowFrame(&box)))
                break;
        frame = WindowFrame(&box);
        EXPECT_EQ(frame.topLeft(), expected(frame));
        Press("OK")(box);
    };
}

QPoint Centred(const QRect& area, const QRect& box)
{
    return QPoint(area.x() + area.width() / 2 - box.width() / 2, area.y() + area.height() / 2 - box.height() / 2);
}

TEST(GuiDialogsEx, PlacedAtXAndY)
{
    NoActiveWindow();
    TActiveWindow form(QRect(40, 60, 400, 300));
    struct TCase {
        int X, Y;
        QPoint At;  // (-1, -1) for a coordinate centred on the form
    };
    const TCase cases[] = {{25, 35, {25, 35}}, {0, 0, {0, 0}}, {70, -1, {70, -1}}, {-1, 90, {-1, 90}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
        form.Activate();
        TSeen seen;
        QRect frame;
        const auto expected = [&](const QRect& box) {
            const QPoint centred = Centred(form.Frame(), box);
            return QPoint(c.At.x() >= 0 ? c.At.x() : centred.x(), c.At.y() >= 0 ? c.At.y() : centred.y());
        };
        Drive([&] { return MessageDlgEx("Moved.", mtInformation, {mbOK}, 0, c.X, c.Y, "", mbNone, dlDutch); }, seen,
              PressOKWhenPlaced(expected, frame));
    }
}

// A box asked for beyond the work area is kept on it, whole.
TEST(GuiDialogsEx, KeptOnTheWorkArea)
{
    NoActiveWindow();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TSeen seen;
    QRect frame;
    Drive([&] { return MessageDlgEx("Far away.", mtWarning, {mbOK}, 0, 30000, 20000, "", mbNone, dlEnglish); }, seen,
          PressOKWhenPlaced(
              [&](const QRect& box) { return area.bottomRight() - QPoint(box.width(), box.height()) + QPoint(1, 1); },
              frame));
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
}

// ShowMessageEx: one OK button, the application's title, centred on the active window or,
// without one, on the screen, and the OK result.
TEST(GuiDialogsEx, ShowMessageCentredOnTheActiveWindowOrTheScreen)
{
    NoActiveWindow();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    TSeen onScreen;
    QRect screenFrame;
    EXPECT_EQ(Drive([] { return ShowMessageEx("The list was saved."); }, onScreen,
                    PressOKWhenPlaced([&](const QRect& box) { return Centred(screen, box); }, screenFrame)),
              mbOK);
    EXPECT_EQ(onScreen.Caption, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(onScreen.Text, "The list was saved.");
    EXPECT_EQ(onScreen.Buttons, (std::vector<std::pair<QString, QString>>{{"OK", "OK"}}));

    // A form away from the screen's middle, with odd sizes so that the halves are truncated.
    const TActiveWindow form(QRect(31, 17, 301, 211));
    TSeen onForm;
    QRect formFrame;
    EXPECT_EQ(Drive([] { return ShowMessageEx("The list was saved."); }, onForm,
                    PressOKWhenPlaced([&](const QRect& box) { return Centred(form.Frame(), box); }, formFrame)),
              mbOK);
    EXPECT_NE(formFrame.topLeft(), screenFrame.topLeft());
}

// With a help file, Help opens it in the desktop's viewer and the question stays open;
// without one, Help is an answer like the others.
TEST(GuiDialogsEx, HelpOpensTheHelpFile)
{
    NoActiveWindow();
    // An opener of our own on PATH records what it was asked to open.
    zeltest::TTempDir dir;
    const std::string record = dir / "opened.txt";
    dir.Write("xdg-open", "#!/bin/sh\necho \"$1\" >> '" + record + "'\n");
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);

    const std::string helpFile = dir / "manual.html";
    TSeen seen;
    bool stayedOpen = false;
    const TMsgDlgBtn result = Drive(
        [&] {
            return MessageDlgEx("Delete the drawing?", mtConfirmation, {mbYes, mbNo, mbHelp}, 120, -1, -1, helpFile,
                                mbNone, dlGerman);
        },
        seen,
        [&](QMessageBox& box) {
            QTest::mouseClick(box.findChild<QPushButton*>("Help"), Qt::LeftButton);
            QTest::qWait(100);
            stayedOpen = box.isVisible();
            QTest::mouseClick(box.findChild<QPushButton*>("No"), Qt::LeftButton);
        });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, mbNo);
    std::string opened;
    for (QDeadlineTimer deadline(10000); opened.empty() && !deadline.hasExpired(); QTest::qWait(20))
        std::getline(std::ifstream(record), opened);
    EXPECT_EQ(opened, helpFile);

    EXPECT_EQ(Drive(
                  [] {
                      return MessageDlgEx("Delete the drawing?", mtConfirmation, {mbYes, mbNo, mbHelp}, 120, -1, -1, "",
                                          mbNone, dlGerman);
                  },
                  seen, "Help"),
              mbHelp);
    setenv("PATH", oldPath.c_str(), 1);
}

// A box hook answers in the dialog's place with a button's name: one the dialog does not
// offer, or none, is no answer.
TEST(GuiDialogsEx, TheBoxHookAnswersInPlaceOfTheDialog)
{
    zeltest::TModalAnswers user;  // no real dialog may open
    zeltest::TBoxRecorder boxes;
    struct TCase {
        const char* Button;
        TMsgDlgBtn Result;
    };
    for (const TCase& c : {TCase{"No", mbNo}, TCase{"Yes", mbYes}, TCase{"Retry", mbNone}, TCase{"", mbNone}}) {
        boxes.Button = c.Button;
        EXPECT_EQ(MessageDlgEx("Save the list?", mtConfirmation, {mbNo, mbYes}, 0, -1, -1, "", mbNo, dlGerman),
                  c.Result)
            << c.Button;
    }
    ASSERT_EQ(boxes.Boxes.size(), 4u);
    EXPECT_EQ(boxes.Boxes[0].Kind, TBoxKind::Question);
    EXPECT_EQ(boxes.Boxes[0].Title, QString::fromUtf8("Bestätigung"));
    EXPECT_EQ(boxes.Boxes[0].Text, "Save the list?");
    EXPECT_EQ(boxes.Boxes[0].Buttons, (QStringList{"Yes", "No"}));

    boxes.Button = "OK";
    EXPECT_EQ(ShowMessageEx("Saved."), mbOK);
    EXPECT_EQ(boxes.Boxes.back().Kind, TBoxKind::Plain);
    EXPECT_EQ(boxes.Boxes.back().Title, QGuiApplication::applicationDisplayName());
}

// Without a window system nothing is shown: the caption and the text go to standard error and
// nobody chose a button.
TEST(DialogsEx, WithoutAWindowSystemTheMessageGoesToStandardError)
{
    const auto ask = [] {
        return MessageDlgEx("Disk full", mtError, {mbAbort, mbRetry}, 0, -1, -1, "", mbRetry, dlGerman);
    };
    TMsgDlgBtn result = mbYes;
    ::testing::internal::CaptureStderr();
    std::thread([&] { result = ask(); }).join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fehler: Disk full\n");
    EXPECT_EQ(result, mbNone);

    if (QCoreApplication::instance())
        GTEST_SKIP() << "an application object exists in this process";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ask(), mbNone);
    EXPECT_EQ(ShowMessageEx("Saved."), mbNone);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fehler: Disk full\nSaved.\n");
}

TEST(DialogsEx, ButtonNameIndex)
{
    const char* names[] = {"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                           "Ignore", "All", "NoToAll", "YesToAll", "Help",  "None"};
    for (int i = 0; i <= mbNone; ++i)
        EXPECT_EQ(ButtonNameIndex(names[i]), i) << names[i];
    for (const char* other : {"", "yes", "Ok", "Yes ", "YesAll", "btOK"})
        EXPECT_EQ(ButtonNameIndex(other), mbNone) << other;
}

}  // namespace
