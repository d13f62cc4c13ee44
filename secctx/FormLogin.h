// The login dialog: a user name and a password for the security context. Modal result
// mrOk with the typed texts in UserName and Password, or mrCancel with both unchanged.
#pragma once

#include "secctx/SecDialog.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class TFormLoginCtx;
}

namespace zel {

class TFormLoginCtx : public TSecDialog {
public:
    TFormLoginCtx();
    ~TFormLoginCtx() override;

    // The host window to centre on (a window id); 0 keeps the position the system gives.
    void SetParentWnd(uintptr_t window) { FParentWnd = window; }
    void SetUserNameEnabled(bool enabled);

    std::string FUserName;
    std::string FPassword;

protected:
    void FormShow() override;
    std::string LocalText(std::string_view key, std::string_view section = {}) const override;
    void showEvent(QShowEvent* event) override;

private:
    void CentreOnParent();
    void Localize();
    void OkClick();

    std::unique_ptr<Ui::TFormLoginCtx> ui;
    uintptr_t FParentWnd = 0;
};

}  // namespace zel
