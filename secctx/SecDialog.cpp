/*
 * Gives each form a modal show that runs its FormShow before exec, so a failing preparation leaves
 * no window; it also supplies localised texts through the shared helper, and makes escape or the
 * close button end the form with mrCancel.
 */
#include "secctx/SecDialog.h"

#include "secctx/SecHost.h"

namespace zel {

TSecDialog::TSecDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

int TSecDialog::ShowModal()
{
    FormShow();
    return exec();
}

std::string TSecDialog::LocalText(std::string_view key, std::string_view section) const
{
    return zel::LocalText(FLocalize.Get(), key, section);
}

QString TSecDialog::LocalQText(std::string_view key, std::string_view section) const
{
    return QString::fromStdString(LocalText(key, section));
}

void TSecDialog::reject()
{
    done(mrCancel);
}

}  // namespace zel
