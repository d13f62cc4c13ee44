// The programs' message and input boxes, on the one box path of foundation/BoxOrStderr.h: a
// hook can answer them in place of the user. The tests use one, and a program may install
// one that reports each box on standard error when the environment variable ZEL_AUTO_ANSWER
// is set (runs without an operator, such as a second server started by a test).
#pragma once

#include "foundation/BoxOrStderr.h"

#include <QFont>
#include <QString>

class QWidget;

namespace zel {

// Installs the standard-error hook when ZEL_AUTO_ANSWER is set; true when it did.
bool InstallAutoAnswerFromEnvironment();

// The plain message of the program (caption: the application's title).
void ShowMessage(QWidget* parent, const QString& text);
// A question with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& title, const QString& text);
// An input box, centred on the parent's window (on the screen without one) and wide enough
// for its caption, kept on the work area and no wider; false when it was cancelled. Text
// holds the default and receives the answer.
bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& text);

// How much of a caption an input box on the parent's screen (the primary screen without a
// parent) shows: a caption in Font at most Width wide fits in its title bar. A caller shortens
// a longer caption where its own text can best lose characters.
struct TCaptionRoom {
    QFont Font;
    int Width;
};
TCaptionRoom InputCaptionRoom(const QWidget* parent);

}  // namespace zel
