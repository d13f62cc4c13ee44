// The client list of the main window: reloading it from the newest report, and its two
// operator actions, a message to the client's machine and dropping the client.
#include "server/SVR_FormMain.h"

#include "ui_SVR_FormMain.h"

#include "server/SVR_ClientLine.h"

#include "hostkit/HostDialogs.h"

#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "foundation/StdNetwrk.h"
#include "platform/WideString.h"

namespace zel {

void TFormMainServer::ReloadClientList()
{
    const std::string text = FSink ? FSink->ClientListText() : std::string();
    QStringList lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        lines << QString::fromStdString(text.substr(start, stop - start));
        start = end + 1;
    }
    QListWidget* list = ui->lbClients;
    list->setUpdatesEnabled(false);
    list->clear();
    list->addItems(lines);
    list->setUpdatesEnabled(true);
}

void TFormMainServer::PopupMenuClientsPopup()
{
    const bool selected = !ui->lbClients->selectedItems().isEmpty();
    ui->pmiSendMsg->setEnabled(selected);
    ui->pmiKillClient->setEnabled(selected);
}

void TFormMainServer::pmiSendMsgClick()
{
    const QList<QListWidgetItem*> selected = ui->lbClients->selectedItems();
    if (selected.isEmpty())
        return;
    const std::string line = selected.first()->text().toStdString();
    const std::string address = ParseClientLine(line).Address;
    QString answer;
    if (!InputQuery(this, QString::fromStdString("Message to " + line), "Message", answer) || answer.isEmpty())
        return;
    const std::string message = FormatEx("Message from %s sent by %s\\n\\n%s", windowTitle().toStdString(),
                                         GetLoginUserName(), answer.toStdString());
    if (NetSendMessage(address, std::string(), message) != 0)
        ShowMessage(this, QString::fromStdString("Could not send message to " + address + "!"));
}

void TFormMainServer::pmiKillClientClick()
{
    const QList<QListWidgetItem*> selected = ui->lbClients->selectedItems();
    if (selected.isEmpty() || !FServer)
        return;
    const TClientLineTokens tokens = ParseClientLine(selected.first()->text().toStdString());
    FServer->KillClient(Utf8ToUtf16(tokens.Address).c_str(), tokens.Port);
}

}  // namespace zel
