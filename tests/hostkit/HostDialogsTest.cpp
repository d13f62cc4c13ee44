// The programs' boxes where none can be shown.
#include "hostkit/HostDialogs.h"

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
