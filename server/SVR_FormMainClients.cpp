// The client list of the main window: reloading it from the newest report, and its two
// operator actions, a message to the client's machine and dropping the client.
#include "server/SVR_FormMain.h"

#include "ui_SVR_FormMain.h"

#include "server/SVR_ClientLine.h"
#include "server/SVR_ClientListModel.h"

#include "hostkit/HostDialogs.h"

#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "hostkit/StdNetwrk.h"
#include "platform/WideString.h"

#include <QFontMetrics>

namespace zel {

void TFormMainServer::ReloadClientList()
{
    // Only a new report reloads: a burst of reports shows its newest text once.
    std::u16string text;
    if (FSink && FSink->TakeClientListText(text))
        FClientList->SetText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

std::string TFormMainServer::SelectedClientLine() const
{
    const QModelIndexList rows = ui->lbClients->selectionModel()->selectedRows();
    return rows.isEmpty() ? std::string() : FClientList->Line(rows.first().row()).toStdString();
}

void TFormMainServer::PopupMenuClientsPopup()
{
    const bool selected = ui->lbClients->selectionModel()->hasSelection();
    ui->pmiSendMsg->setEnabled(selected);
    ui->pmiKillClient->setEnabled(selected);
}

void TFormMainServer::pmiSendMsgClick()
{
    const std::string line = SelectedClientLine();
    if (line.empty())
        return;
    const std::string address = ParseClientLine(line).Address;
    // A caption too wide for the box (a long reverse host name) loses characters in its
    // middle: the address at its start and the end of the host name say whom it goes to.
    const TCaptionRoom room = InputCaptionRoom(this);
    const QString caption =
        QFontMetrics(room.Font).elidedText(QString::fromStdString("Message to " + line), Qt::ElideMiddle, room.Width);
    QString answer;
    if (!InputQuery(this, caption, "Message", answer) || answer.isEmpty())
        return;
    const std::string message = FormatEx("Message from %s sent by %s\\n\\n%s", windowTitle().toStdString(),
                                         GetLoginUserName(), answer.toStdString());
    if (NetSendMessage(address, std::string(), message) != 0)
        ShowMessage(this, QString::fromStdString("Could not send message to " + address + "!"));
}

void TFormMainServer::pmiKillClientClick()
{
    const std::string line = SelectedClientLine();
    if (line.empty() || !FServer)
        return;
    const TClientLineTokens tokens = ParseClientLine(line);
    FServer->KillClient(Utf8ToUtf16(tokens.Address).c_str(), tokens.Port);
}

}  // namespace zel
