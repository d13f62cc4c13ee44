// The one path of every message box: the box where one can be shown (on the thread of a Qt
// application object), the answer of a hook in its place (tests, runs without an operator),
// and one line on standard error everywhere else.
// Each module (each program, the library) has its own copy of this unit, and so its own hook.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QWidget;

namespace zel {

// Plain: a message without an icon.
enum class TBoxKind { Information, Warning, Error, Question, Input, Plain };

struct TBoxRequest {
    TBoxKind Kind;
    QString Title;        // the box's caption
    QString Text;         // the message, or the prompt of an input box
    QStringList Buttons;  // the names of its buttons, in their order
};

struct TBoxAnswer {
    TBoxAnswer() = default;
    TBoxAnswer(bool accepted, QString text, QString button = QString())
        : Accepted(accepted), Text(std::move(text)), Button(std::move(button))
    {
    }

    bool Accepted = true;  // false: Cancel, or No to a question
    QString Text;          // what was typed into an input box
    QString Button;        // the name of the button pressed, for a box with a row of its own
};

using TBoxHook = std::function<TBoxAnswer(const TBoxRequest&)>;

// Replaces the hook; an empty hook lets the boxes show again. Set it on the thread that
// shows the boxes: it is asked only there.
void SetBoxHook(TBoxHook hook);

// Whether a box can be shown: a Qt widget application exists and this is its thread.
bool CanShowBox();

// Where a box can be shown, the hook's answer or, without a hook, what show() answers
// (show runs the real box). Elsewhere the caption and the text go to standard error as one
// line ("caption: text", the text alone when there is no caption) and nobody answered:
// Accepted is false, with no text and no button.
TBoxAnswer AskBox(const TBoxRequest& request, const std::function<TBoxAnswer()>& show);

// A modal box with the kind's icon and an OK button, through AskBox.
void ShowMessageBox(QWidget* parent, TBoxKind kind, const QString& title, const QString& text);

}  // namespace zel
