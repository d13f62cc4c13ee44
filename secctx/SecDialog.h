// What the security context's forms share: the host's localiser, the texts they take from
// it, and a modal show whose preparation may fail before the window appears.
#pragma once

#include "platform/ComBase.h"

#include "include/SecContext_TLB.h"

#include <QDialog>

#include <string>
#include <string_view>

namespace zel {

// The modal results of the forms besides their own choices: OK and cancel (also the
// result of a window closed by other means).
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

class TSecDialog : public QDialog {
public:
    void SetLocalize(ILocalize* localize) { FLocalize = localize; }
    ILocalize* GetLocalize() const { return FLocalize.Get(); }

    // Prepares the form (its show step, which may raise a localiser's error: the form then
    // does not appear) and shows it modally; the modal result.
    int ShowModal();

protected:
    explicit TSecDialog(QWidget* parent, Qt::WindowFlags flags = Qt::WindowFlags());

    // The form's show step, before the window appears.
    virtual void FormShow() = 0;
    // The text of key in section; the key itself without a localiser.
    virtual std::string LocalText(std::string_view key, std::string_view section = {}) const;
    QString LocalQText(std::string_view key, std::string_view section = {}) const;

    void reject() override;

private:
    ComPtr<ILocalize> FLocalize;
};

}  // namespace zel
