// The log list of the main window: adding, truncating, scrolling and saving its lines.
#include "server/SVR_FormMain.h"

#include "ui_SVR_FormMain.h"

#include "server/SVR_Texts.h"

#include "hostkit/HostDialogs.h"
#include "hostkit/HostTexts.h"

#include "foundation/LogBook.h"
#include "foundation/StdPasBib.h"
#include "hostkit/uExceptDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include <fstream>
#include <stdexcept>

namespace zel {

void TFormMainServer::AddLog(const std::string& text, bool withTime)
{
    const std::string line = withTime ? LongTimeText() + " " + text : text;
    LogWriteLine(line);
    {
        std::lock_guard<TCriticalSection> hold(FLogLock);
        ui->lbStatus->addItem(QString::fromStdString(line));
        ui->lbStatus->item(ui->lbStatus->count() - 1)->setData(LOG_ICON_ROLE, LI_INFO);
    }
    RestartScrollTimer();
    if (ui->lbStatus->count() > FLogLineLimit + 100)
        TruncateLog(100);
}

void TFormMainServer::AddError(const std::string& text, bool showBox)
{
    AddLog(text, true);
    ui->lbStatus->item(ui->lbStatus->count() - 1)->setData(LOG_ICON_ROLE, LI_ERROR);
    if (showBox)
        ShowMessageBox(nullptr, TBoxKind::Error, QString::fromStdString(ExeBaseName()), QtText(text));
}

void TFormMainServer::TruncateLog(int n)
{
    std::lock_guard<TCriticalSection> hold(FLogLock);
    QListWidget* list = ui->lbStatus;
    n = std::min(n, list->count());
    // Only the rows change: holding the rows' updates, not the whole list's, leaves the frame
    // and the scroll bars unpainted (the bars follow their ranges themselves).
    list->viewport()->setUpdatesEnabled(false);
    if (n > 0)
        list->model()->removeRows(0, n);
    list->insertItem(0, "--truncated--");
    list->item(0)->setData(LOG_ICON_ROLE, LI_INFO);
    list->viewport()->setUpdatesEnabled(true);
}

void TFormMainServer::RestartScrollTimer()
{
    // A burst of lines scrolls once, 300 ms after its last line.
    Timer->stop();
    Timer->start(300);
}

void TFormMainServer::ScrollLogToEnd()
{
    Timer->stop();
    if (ui->lbStatus->count() > 0)
        ui->lbStatus->setCurrentRow(ui->lbStatus->count() - 1);
}

void TFormMainServer::pmiSaveProtocolClick()
{
    const QFileInfo exe(QString::fromStdString(GetExeName()));
    SD->selectFile(exe.absolutePath() + "/" + exe.completeBaseName() + ".txt");
    if (SD->exec() != QDialog::Accepted || SD->selectedFiles().isEmpty())
        return;
    try {
        SaveProtocol(SD->selectedFiles().first().toStdString());
    } catch (const std::exception& e) {
        // No exception leaves a slot: the failure goes to the exception reporter, as every
        // failure on the window's thread does.
        TExceptHandler::ReportException(this, &e);
    }
}

void TFormMainServer::SaveProtocol(const std::string& fileName)
{
    std::string content;
    for (int i = 0; i < ui->lbStatus->count(); ++i)
        content += ui->lbStatus->item(i)->text().toStdString() + "\r\n";
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("Cannot create file \"" + fileName + "\"");
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    file.close();
    if (!file)
        throw std::runtime_error("Cannot write file \"" + fileName + "\"");
}

}  // namespace zel
