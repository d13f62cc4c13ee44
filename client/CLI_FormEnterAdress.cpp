/*
 * Implements the host-and-port dialog and the host lookup it checks with. The constructor copies
 * the edit's first text and the command port into FHost and FPort, and later edits set FModified,
 * which showing the dialog clears. OK runs the lookup only when FModified is set. done copies both
 * edits back into FHost and FPort however the dialog closes, and the caller reads them through
 * Host and Port after the modal run.
 */
#include "client/CLI_FormEnterAdress.h"

#include "ui_CLI_FormEnterAdress.h"

#include "hostkit/HostDialogs.h"
#include "hostkit/HostTexts.h"

#include "include/KORA_TLB.h"

#include "platform/NetInfo.h"

#include <QCoreApplication>
#include <QShowEvent>

#include <strings.h>

namespace zel {

bool LookupServerHost(const std::string& host, std::string& address)
{
    if (::strcasecmp(host.c_str(), "LOCALHOST") == 0) {
        address = "127.0.0.1";
        return true;
    }
    if (IsIPv4Text(host)) {
        address = host;
        return true;
    }
    return LookupHost(host, address);
}

TFormEnterAdress::TFormEnterAdress(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TFormEnterAdress>())
{
    ui->setupUi(this);
    ui->sedPort->setValue(KORA_COMMAND_PORT);
    FHost = ui->edHost->text().toStdString();
    FPort = static_cast<uint16_t>(ui->sedPort->value());
    connect(ui->OKBtn, &QPushButton::clicked, this, &TFormEnterAdress::OKBtnClick);
    // SetHost and SetPort raise this flag too, but showEvent clears it, so only changes made while
    // the dialog is shown count as edits.
    connect(ui->edHost, &QLineEdit::textChanged, this, [this] { FModified = true; });
    connect(ui->sedPort, &QSpinBox::valueChanged, this, [this] { FModified = true; });
}

TFormEnterAdress::~TFormEnterAdress() = default;

void TFormEnterAdress::SetHost(const std::string& host)
{
    if (host.empty())
        return;
    FHost = host;
    ui->edHost->setText(QString::fromStdString(host));
}

void TFormEnterAdress::SetPort(uint16_t port)
{
    FPort = port;
    ui->sedPort->setValue(port);
}

void TFormEnterAdress::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FModified = false;
    // Only a show from show() or exec() centres the dialog; a spontaneous show keeps the position
    // the dialog already has.
    if (!event->spontaneous())
        CenterOnScreen(this);
    ui->edHost->setFocus();
}

void TFormEnterAdress::OKBtnClick()
{
    // The first OK after an edit checks the host; a second OK right after a failed check
    // closes the dialog with the text as it stands.
    const bool ok = !FModified || ValidateHost();
    FModified = false;
    if (ok)
        accept();
}

bool TFormEnterAdress::ValidateHost()
{
    ui->edHost->setEnabled(false);
    QCoreApplication::processEvents();  // draw the disabled state before the lookup blocks
    std::string address;
    // The lookup runs on the GUI thread, so the dialog does not respond until it returns.
    const bool found = LookupServerHost(ui->edHost->text().toStdString(), address);
    ui->edHost->setEnabled(true);
    if (!found) {
        ShowMessage(this, QStringLiteral("Could not resolve host name!"));
        return false;
    }
    // A lookup that succeeds but yields text that is not dotted IPv4 is still refused.
    if (!IsIPv4Text(address)) {
        ShowMessage(this, QStringLiteral("Invalid IP address!"));
        return false;
    }
    return true;
}

void TFormEnterAdress::done(int result)
{
    // The copy also happens on reject, so after Cancel, Host and Port hold the edited values as
    // well.
    FHost = ui->edHost->text().toStdString();
    FPort = static_cast<uint16_t>(ui->sedPort->value());
    QDialog::done(result);
}

}  // namespace zel
