// The reconnect dialog: the user decides what to do while the server cannot be reached.
// Its modal result is the choice (below), or mrCancel when the window was closed.
#pragma once

#include "secctx/SecDialog.h"

#include <memory>
#include <string>

namespace Ui {
class TFormReconnect;
}

namespace zel {

constexpr int mrRetry = 102;
constexpr int mrReconnect = 103;
constexpr int mrStopApp = 104;
constexpr int mrSaveDrawing = 105;

class TFormReconnect : public TSecDialog {
public:
    explicit TFormReconnect(QWidget* parent = nullptr);
    ~TFormReconnect() override;

    // The message shown as the memo's second line.
    void SetReconnectMessage(const std::string& text);

protected:
    void FormShow() override;

private:
    void Localize();
    // Replaces the memo's line index 1; nothing when it has no such line.
    void ReplaceMessageLine();

    std::unique_ptr<Ui::TFormReconnect> ui;
    std::string FMessage;
};

}  // namespace zel
