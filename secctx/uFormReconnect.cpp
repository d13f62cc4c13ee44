/*
 * Four buttons each end the dialog with their own choice, and a memo explains them. On show, the
 * texts are localised, the memo is built from the @Memo template with the four captions, and its
 * second line is then replaced by the connect error message.
 */
#include "secctx/uFormReconnect.h"

#include "ui_uFormReconnect.h"

#include "foundation/BIXString.h"

#include <QPalette>

namespace zel {

TFormReconnect::TFormReconnect(QWidget* parent)
    : TSecDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::TFormReconnect>())
{
    ui->setupUi(this);
    // The memo wears the tool-tip colours, as a note to the user.
    QPalette memo = ui->Memo1->palette();
    // The colours are copied from the memo's own palette, so they follow the current style.
    memo.setColor(QPalette::Base, memo.color(QPalette::ToolTipBase));
    memo.setColor(QPalette::Text, memo.color(QPalette::ToolTipText));
    ui->Memo1->setPalette(memo);
    const std::pair<QPushButton*, int> choices[] = {
        {ui->btSaveDrawing, mrSaveDrawing},
        {ui->btRetry, mrRetry},
        {ui->btReconnect, mrReconnect},
        {ui->btStopApp, mrStopApp},
    };
    for (const auto& [button, choice] : choices)
        connect(button, &QPushButton::clicked, this, [this, choice = choice] { done(choice); });
}

TFormReconnect::~TFormReconnect() = default;

void TFormReconnect::SetReconnectMessage(const std::string& text)
{
    FMessage = text;
    ReplaceMessageLine();
}

void TFormReconnect::FormShow()
{
    // Localize rewrites the whole memo, so the message line has to be put back afterwards.
    Localize();
    ReplaceMessageLine();
}

void TFormReconnect::Localize()
{
    setWindowTitle(LocalQText("AppName"));
    ui->btSaveDrawing->setText(LocalQText("@SaveDrawing", "FormReconnect"));
    ui->btRetry->setText(LocalQText("@Retry", "FormReconnect"));
    ui->btReconnect->setText(LocalQText("@Reconnect", "FormReconnect"));
    ui->btStopApp->setText(LocalQText("@StopApp", "FormReconnect"));
    // The template receives the captions in this order: save drawing, retry, reconnect, stop
    // application.
    const std::string memo = FormatEx(LocalText("@Memo", "FormReconnect"), ui->btSaveDrawing->text().toStdString(),
                                      ui->btRetry->text().toStdString(), ui->btReconnect->text().toStdString(),
                                      ui->btStopApp->text().toStdString());
    // CR LF becomes LF, so the split in ReplaceMessageLine counts each line once.
    ui->Memo1->setPlainText(QString::fromStdString(memo).replace("\r\n", "\n"));
}

void TFormReconnect::ReplaceMessageLine()
{
    // For example, "Lost.\nx\nChoose" becomes "Lost.\n<message>\nChoose". A memo with a single
    // line is left as it is.
    QStringList lines = ui->Memo1->toPlainText().split('\n');
    if (lines.size() < 2)
        return;
    lines[1] = QString::fromStdString(FMessage).replace("\r\n", "\n");
    ui->Memo1->setPlainText(lines.join('\n'));
}

}  // namespace zel
