#include "server/uFormAbout.h"

#include "ui_uFormAbout.h"

#include "server/SVR_Resources.h"

#include "hostkit/HostTexts.h"

#include "foundation/BIXString.h"
#include "foundation/StdPasBib.h"
#include "platform/ShellOpen.h"

#include <QMouseEvent>
#include <QShowEvent>

#include <filesystem>

namespace zel {

TAboutVersion AboutVersionOf(const std::string& fileVersion)
{
    TAboutVersion result;
    // GetToken takes the fourth dot-separated field and PadLeftStr pads it with zeros to four
    // characters, so 17 becomes 0017.
    result.Build = PadLeftStr(GetToken('.', fileVersion, 4, false), 4, "0");
    result.Version = fileVersion;
    SetToken('.', result.Version, "0", 4, false);
    return result;
}

TFormAbout::TFormAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TFormAbout>())
{
    ui->setupUi(this);
    ui->imgProduct->setPixmap(LoadMaskedIcon(":/zel/images/zel32.png"));
    ui->imgWebLink->setPixmap(LoadMaskedIcon(":/zel/images/web.png"));
    ui->imgMailLink->setPixmap(LoadMaskedIcon(":/zel/images/mail.png"));
    ui->lblWebLink->setText(QString(MakerWebAddress));
    // The label shows the address without its scheme; a click still opens the full address.
    ui->lblMailLink->setText(QString(MakerMailAddress).remove("mailto:"));
    // The dialog filters these four widgets itself, so a click on either the image or the label
    // opens the same link.
    for (QWidget* link : {ui->imgWebLink, ui->lblWebLink, ui->imgMailLink, ui->lblMailLink})
        link->installEventFilter(this);
    // OK is the default and the cancel button: Enter and Escape both close the box.
    connect(ui->btOK, &QPushButton::clicked, this, &QDialog::accept);
    LocalizeForm();
}

TFormAbout::~TFormAbout() = default;

QString TFormAbout::GetLocalizedText(const QString& name)
{
    if (name == "lblProductName")
        return "ZEL Server";
    if (name == "Fabout_FORM")
        return "About";
    // Any other name comes back unchanged.
    return name;
}

void TFormAbout::LocalizeForm()
{
    setWindowTitle(GetLocalizedText("Fabout_FORM"));
    ui->lblProductName->setText(GetLocalizedText("lblProductName"));
}

void TFormAbout::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // A spontaneous show comes from the window system, such as restoring the box; only a show by
    // the program centres the box and reads the version again.
    if (e->spontaneous())
        return;
    CenterOnScreen(this);
    ShowVersionInfo();
}

void TFormAbout::ShowVersionInfo()
{
    ShowVersionInfoOf(GetExeName());
}

void TFormAbout::ShowVersionInfoOf(const std::string& fileName)
{
    ui->lblProductName->setText(GetLocalizedText("lblProductName"));
    // The title takes the product label, replacing the one LocalizeForm set.
    setWindowTitle(ui->lblProductName->text());
    ui->lblCopyright->setText(QString::fromStdString(GetVersionInfoString(5, fileName)));
    std::error_code error;
    // The error_code overload reports a failure in error instead of throwing. When the file is
    // missing, the build and version labels keep their texts.
    if (!std::filesystem::exists(fileName, error))
        return;
    const TAboutVersion version = AboutVersionOf(GetVersionInfoString(3, fileName));
    ui->lblBuild->setText(QString::fromStdString(version.Build));
    ui->lblFileVersie->setText(QString::fromStdString(version.Version));
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (watched == ui->lblWebLink || watched == ui->imgWebLink) {
            ShellOpen(MakerWebAddress);
            // Consumed, so the widget itself does not handle this release.
            return true;
        }
        if (watched == ui->lblMailLink || watched == ui->imgMailLink) {
            ShellOpen(MakerMailAddress);
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace zel
