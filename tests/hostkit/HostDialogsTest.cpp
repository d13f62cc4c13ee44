// The programs' boxes: where none can be shown, and an input box on the screen.
#include "hostkit/HostDialogs.h"

#include "tests/common/GuiApp.h"
#include "tests/hostkit/DesktopKit.h"

#include <QFontMetrics>
#include <QInputDialog>

#include <gtest/gtest.h>

#include <thread>

using namespace zel;

// Off the GUI thread no box opens: each box writes its caption and text to standard error,
// and nobody answered, so a question is answered No and an input box is cancelled.
TEST(HostDialogs, WithoutABoxTheTextGoesToStandardErrorAndNobodyAnswers)
{
    bool yes = true;
    bool typed = true;
    QString text = "default";
    ::testing::internal::CaptureStderr();
    std::thread([&] {
        ShowMessageBox(nullptr, TBoxKind::Error, "ZEL", "Fault: TCP Server could not start!");
        yes = AskYesNo(nullptr, "ZEL_Client", "Start the loop test?");
        typed = InputQuery(nullptr, "Message to 10.0.0.1", "Message", text);
    }).join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZEL: Fault: TCP Server could not start!\n"
              "ZEL_Client: Start the loop test?\n"
              "Message to 10.0.0.1: Message\n");
    EXPECT_FALSE(yes);
    EXPECT_FALSE(typed);
    EXPECT_EQ(text, "default");
}

// An input box grows with its caption as far as the work area, title bar and borders
// included, and stays on it wherever its parent stands: here at the work area's lower right,
// where a box centred on it would reach past the screen's edges.
TEST(GuiHostDialogs, AnInputBoxWithALongCaptionStaysOnTheWorkArea)
{
    zeltest::GuiApp();
    zeltest::TModalAnswers user;
    QWidget parent;
    const QRect area = parent.screen()->availableGeometry();
    parent.setGeometry(QRect(area.bottomRight() - QPoint(320, 240), QSize(300, 200)));
    parent.show();
    const QString caption = "Message to " + QString(400, 'W');
    ASSERT_GT(QFontMetrics(parent.font()).horizontalAdvance(caption), area.width());

    QString seenCaption;
    QRect frame;
    user.Then([&](QWidget* w) {
        ASSERT_NE(qobject_cast<QInputDialog*>(w), nullptr);
        seenCaption = w->windowTitle();
        frame = zeltest::PlacedFrame(w);
        qobject_cast<QDialog*>(w)->reject();
    });
    QString text;
    EXPECT_FALSE(InputQuery(&parent, caption, "Message", text));
    EXPECT_TRUE(user.AllUsed());
    EXPECT_EQ(seenCaption, caption);  // shortening it is its caller's choice
    EXPECT_TRUE(area.contains(frame)) << zeltest::RectText(frame) << " on " << zeltest::RectText(area);
}
