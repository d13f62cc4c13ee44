// The programs' message and input boxes. A hook can answer them in place of the user: the
// tests use one, and a program may install one that reports each box on standard error
// when the environment variable ZEL_AUTO_ANSWER is set (runs without an operator, such as
// a second server started by a test).
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zel {

enum class TBoxKind { Information, Warning, Error, Question, Input };

struct TBoxRequest {
    TBoxKind Kind;
    QString Title;  // the box's caption
    QString Text;   // the message, or the prompt of an input box
};

struct TBoxAnswer {
    bool Accepted = true;  // false: Cancel, or No to a question
    QString Text;          // what was typed into an input box
};

using TBoxHook = std::function<TBoxAnswer(const TBoxRequest&)>;

// Replaces the hook; an empty hook lets the boxes show again.
void SetBoxHook(TBoxHook hook);
// Installs the standard-error hook when ZEL_AUTO_ANSWER is set; true when it did.
bool InstallAutoAnswerFromEnvironment();

// A modal box with an OK button.
void ShowMessageBox(QWidget* parent, TBoxKind kind, const QString& title, const QString& text);
// The plain message of the program (caption: the application's title).
void ShowMessage(QWidget* parent, const QString& text);
// A question with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& title, const QString& text);
// An input box, wide enough for its caption; false when it was cancelled. Text holds the
// default and receives the answer.
bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& text);

}  // namespace zel
