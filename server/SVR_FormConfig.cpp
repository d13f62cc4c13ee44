#include "server/SVR_FormConfig.h"

#include "ui_SVR_FormConfig.h"

#include "server/SVR_Settings.h"

#include "hostkit/HostDialogs.h"
#include "hostkit/HostSettings.h"
#include "hostkit/HostTexts.h"

#include "foundation/BIXString.h"
#include "foundation/StdRegIniMnpl.h"
#include "platform/NetInfo.h"
#include "platform/WideString.h"

#include <QShowEvent>

#include <charconv>

namespace zel {

namespace {

constexpr const char* Auto = "auto";

std::string ComboText(const QComboBox* combo)
{
    return combo->currentText().toStdString();
}

void SetComboText(QComboBox* combo, const std::string& text)
{
    combo->setEditText(QString::fromStdString(text));
}

// A port text is usable when it reads as a port number and no service of the machine
// names that port.
bool IsPortTextValid(const TFormConfig& dialog, const std::string& text)
{
    const int32_t port = StrToIntDef(text, -1);
    return port >= 1 && port <= 65535 && !dialog.IsPortInUse(port);
}

}  // namespace

int32_t StrToIntDef(const std::string& text, int32_t def)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last)
        return def;
    return value;
}

TFormConfig::TFormConfig(QWidget* parent, TReginiObj* store)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TFormConfig>()),
      FStore(store ? *store : ProgramSettings())
{
    ui->setupUi(this);
    connect(ui->btOK, &QPushButton::clicked, this, &TFormConfig::btOKClick);
    connect(ui->btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFormConfig::~TFormConfig() = default;

void TFormConfig::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    if (e->spontaneous())
        return;
    CenterOnScreen(this);
    LoadControls();
}

void TFormConfig::LoadControls()
{
    if (!FServer)
        return;
    TBStr ports;
    FServer->GetServicePorts(ports.Put());
    FPortsInUse = TextLines(ports.Str());

    int32_t status = 0;
    auto readText = [&](const char* section, const char* name) -> std::string {
        const std::string value = FStore.ReadValue(section, name, status, TValue(std::string())).AsString();
        return status == 0 ? value : std::string(Auto);
    };

    TBStr addresses;
    FServer->GetLocalAddresses(addresses.Put());
    ui->cbBindIP->clear();
    ui->cbBindIP->addItem(Auto);
    for (const std::string& address : TextLines(addresses.Str())) {
        if (address != "127.0.0.1")
            ui->cbBindIP->addItem(QString::fromStdString(address));
    }
    SetComboText(ui->cbBindIP, readText(SecConnection, "BindAddress"));

    ui->cbBindPorts->clear();
    ui->cbBindPorts->addItems({Auto, QString::number(DefaultBindPort)});
    SetComboText(ui->cbBindPorts, readText(SecConnection, "BindPort"));

    ui->cbARPdPort->clear();
    ui->cbARPdPort->addItems({Auto, QString::number(DefaultArpdPort)});
    SetComboText(ui->cbARPdPort, readText(SecConnection, "BindArpdPort"));

    ui->cbArpMask->clear();
    ui->cbArpMask->addItems({Auto, DefaultArpMaskText});
    SetComboText(ui->cbArpMask, readText(SecConnection, "ArpMask"));

    // The values in effect: one that does not read shows its default, as the main window
    // uses it.
    TSettingsReader read(FStore);
    ui->sedLifepingCycle->setValue(read.Integer(SecConnection, "LifepingCycle", DefaultLifepingCycle) / 1000);
    ui->sedDebugLevel->setValue(read.Integer(SecServer, "DebugLevel", 0));
    ui->sedLogLineLimit->setValue(read.Integer(SecServer, "LogLineLimit", DefaultLogLineLimit));
    ui->cbAdvancedFeature->setChecked(read.Boolean(SecServer, "AdvancedFeature", false));
}

bool TFormConfig::IsPortInUse(int32_t port) const
{
    for (const std::string& line : FPortsInUse) {
        if (StrToIntDef(GetToken(':', line, 1, false), -1) == port)
            return true;
    }
    return false;
}

bool TFormConfig::ValidateSettings()
{
    bool result = true;
    auto refuse = [&](const char* message) {
        ShowMessage(this, message);
        result = false;
    };

    const std::string bindIP = ComboText(ui->cbBindIP);
    if (bindIP != Auto && (!IsIPv4Text(bindIP) || bindIP == "127.0.0.1"))
        refuse("Invalid IP adress!");

    const std::string bindPort = ComboText(ui->cbBindPorts);
    const std::string arpdPort = ComboText(ui->cbARPdPort);
    if (bindPort != Auto) {
        if (!IsPortTextValid(*this, bindPort) || bindPort == arpdPort)
            refuse("Invalid Binding Port!");
    }
    if (arpdPort != Auto) {
        if (!IsPortTextValid(*this, arpdPort) || arpdPort == bindPort)
            refuse("Invalid ARPd Port!");
    }

    const std::string mask = ComboText(ui->cbArpMask);
    if (mask != Auto && (mask.size() != 8 || HexStrToIntDef(mask, 0, true) == 0))
        refuse("Invalid Arp mask!");
    return result;
}

void TFormConfig::SaveSettings()
{
    auto saveText = [&](const char* name, const std::string& text) {
        if (text == Auto)
            FStore.DeleteValue(SecConnection, name);
        else
            FStore.WriteValue(SecConnection, name, TValue(text), false);
    };
    auto savePort = [&](const char* name, const std::string& text, int32_t fallback) {
        if (text == Auto)
            FStore.DeleteValue(SecConnection, name);
        else
            FStore.WriteValue(SecConnection, name, TValue(StrToIntDef(text, fallback)), false);
    };
    saveText("BindAddress", ComboText(ui->cbBindIP));
    savePort("BindPort", ComboText(ui->cbBindPorts), DefaultBindPort);
    savePort("BindArpdPort", ComboText(ui->cbARPdPort), DefaultArpdPort);
    saveText("ArpMask", ComboText(ui->cbArpMask));
    FStore.WriteValue(SecConnection, "LifepingCycle", TValue(ui->sedLifepingCycle->value() * 1000), false);
    FStore.WriteValue(SecServer, "DebugLevel", TValue(ui->sedDebugLevel->value()), false);
    FStore.WriteValue(SecServer, "LogLineLimit", TValue(ui->sedLogLineLimit->value()), false);
    FStore.WriteValue(SecServer, "AdvancedFeature", TValue(ui->cbAdvancedFeature->isChecked()), false);
}

void TFormConfig::btOKClick()
{
    if (!ValidateSettings())
        return;
    SaveSettings();
    ShowMessage(this, "Settings will be applied after restarting the ZEL-server.");
    accept();
}

}  // namespace zel
