// A user who answers the modal windows that open: one handler per window, in order.
#pragma once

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

// Lets the application run its loops again after a test made it quit.
void ResetQuit();

}  // namespace zeltest
