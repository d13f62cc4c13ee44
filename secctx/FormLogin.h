// The login dialog: a user name and a password for the security context. Modal result
// MR_OK with the typed texts in UserName and Password, or MR_CANCEL with both unchanged.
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

    // The texts the dialog starts with and, after OK, the typed ones.
    const std::string& UserName() const { return FUserName; }
    const std::string& Password() const { return FPassword; }
    void SetUserName(const std::string& name) { FUserName = name; }
    void SetPassword(const std::string& password) { FPassword = password; }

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
    std::string FUserName;
    std::string FPassword;
};

}  // namespace zel
