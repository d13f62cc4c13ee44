// A user who answers the modal windows that open: one handler per window, in order; and a
// recorder that answers in the boxes' place through the box hook, so that none opens.
#pragma once

#include "foundation/BoxOrStderr.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace zeltest {

class TModalAnswers {
public:
    // What happens to a window nobody expected: it fails the test and is closed; with
    // CloseAndQuit the application quits as well, so that a host that keeps asking ends
    // the test (ResetQuit lets it run its loops again).
    enum class TUnexpected { Close, CloseAndQuit };

    explicit TModalAnswers(TUnexpected unexpected = TUnexpected::Close);
    TModalAnswers(const TModalAnswers&) = delete;
    TModalAnswers& operator=(const TModalAnswers&) = delete;

    void Then(std::function<void(QWidget*)> handler) { FHandlers.push_back(std::move(handler)); }
    // A message box: remember its text and press the button.
    void Box(QMessageBox::StandardButton button);
    bool AllUsed() const { return FHandlers.empty(); }
    // The windows seen so far, expected or not.
    int Shown() const { return FShown; }

    // The texts of the message boxes answered with Box.
    std::vector<std::string> Texts;

private:
    void Poll();

    static constexpr qint64 ACTIVATION_WAIT_MS = 3000;

    TUnexpected FUnexpected;
    QTimer FTimer;
    QElapsedTimer FAppeared;  // since the current modal window appeared
    QPointer<QWidget> FCurrent;
    std::deque<std::function<void(QWidget*)>> FHandlers;
    int FShown = 0;
};

// Records every box asked for on the GUI thread and answers it in the box's place: input
// boxes from a queue (an empty queue cancels them), every other box with Button (no button
// by default). Installed for its lifetime.
class TBoxRecorder {
public:
    TBoxRecorder()
    {
        zel::SetBoxHook([this](const zel::TBoxRequest& request) {
            Boxes.push_back(request);
            if (request.Kind != zel::TBoxKind::Input)
                return zel::TBoxAnswer(true, QString(), Button);
            if (Answers.empty())
                return zel::TBoxAnswer(false, QString());
            zel::TBoxAnswer answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
    }
    ~TBoxRecorder() { zel::SetBoxHook({}); }
    TBoxRecorder(const TBoxRecorder&) = delete;
    TBoxRecorder& operator=(const TBoxRecorder&) = delete;

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const zel::TBoxRequest& box : Boxes)
            texts.push_back(box.Text.toStdString());
        return texts;
    }

    std::vector<zel::TBoxRequest> Boxes;
    std::deque<zel::TBoxAnswer> Answers;
    QString Button;
};

// Runs work on a thread of its own while the GUI thread goes on with its events, so that a
// window the work opens is seen (by a TModalAnswers, for one).
void RunOffTheGuiThread(const std::function<void()>& work);

// Lets the application run its loops again after a test made it quit.
void ResetQuit();

}  // namespace zeltest
