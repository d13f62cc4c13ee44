/*
 * Edits the server's stored settings in a dialog. When the dialog is shown, LoadControls fills the
 * combo boxes and spin edits from the store. On OK, ValidateSettings checks the combo texts and
 * SaveSettings writes every control back. Two tables pair each setting with its control through a
 * pointer to member, so loading and saving walk the same lists in the same order. The server
 * object given through SetServer supplies the machine's addresses and the ports its services use;
 * without one LoadControls returns at once and leaves the controls as the form built them.
 */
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

// Compared as exact text, so a box whose text differs from it only in case counts as a real value
// and is validated and written.
constexpr const char* AUTO_TEXT = "auto";

// The adapter values: a combo box each, whose "auto" stands for a missing entry (the default
// applies at the next start). Besides "auto" a box offers the entry's default, or (the bind
// address) the machine's addresses.
struct TAdapterControl {
    const TServerSetting& Setting;
    // A pointer to member of the generated form class, resolved against ui in each dialog, so one
    // static table serves every instance.
    QComboBox* Ui::TFormConfig::*Combo;
    // True: LoadControls replaces the box's items with "auto" and the default. False (the bind
    // address): the items are the local addresses listed just before the loop.
    bool OffersDefault;
};
const TAdapterControl ADAPTER_CONTROLS[] = {
    {SVR_BIND_ADDRESS, &Ui::TFormConfig::cbBindIP, false},
    {SVR_BIND_PORT, &Ui::TFormConfig::cbBindPorts, true},
    {SVR_BIND_ARPD_PORT, &Ui::TFormConfig::cbARPdPort, true},
    {SVR_ARP_MASK, &Ui::TFormConfig::cbArpMask, true},
};

// The program values: a spin edit each, showing the entry's value divided by its scale.
struct TSpinControl {
    const TServerSetting& Setting;
    QSpinBox* Ui::TFormConfig::*Spin;
    // A divisor on load and a multiplier on save: a stored 30000 shows as 30 with scale 1000 and
    // saves back as 30000. A stored 30500 would show 30, and an OK press writes 30000.
    int32_t Scale;
};
const TSpinControl SPIN_CONTROLS[] = {
    {SVR_LIFEPING_CYCLE, &Ui::TFormConfig::sedLifepingCycle, 1000},  // seconds on screen
    {SVR_DEBUG_LEVEL, &Ui::TFormConfig::sedDebugLevel, 1},
    {SVR_LOG_LINE_LIMIT, &Ui::TFormConfig::sedLogLineLimit, 1},
};

// The default an adapter combo box offers besides "auto".
QString DefaultChoice(const TSetting& setting)
{
    return setting.Kind == TSettingKind::Integer ? QString::number(setting.Default)
                                                 : QString::fromUtf8(setting.DefaultText);
}

std::string ComboText(const QComboBox* combo)
{
    return combo->currentText().toStdString();
}

void SetComboText(QComboBox* combo, const std::string& text)
{
    // setEditText sets the box's line text, so a stored text need not be one of its items.
    combo->setEditText(QString::fromStdString(text));
}

// A port text is usable when it reads as a port number and no service of the machine
// names that port.
bool IsPortTextValid(const TFormConfig& dialog, const std::string& text)
{
    // The default -1 fails the range check, so text that does not read as a number is refused.
    const int32_t port = StrToIntDef(text, -1);
    // FPortsInUse is filled only by LoadControls; without a server it stays empty and no port
    // counts as in use.
    return port >= 1 && port <= 65535 && !dialog.IsPortInUse(port);
}

}  // namespace

// std::from_chars skips no blanks and takes no '+', so both are stripped by hand first. Anything
// left after the digits makes end differ from last. Examples: "  +80" gives 80, "80 " and "" give
// def, a value beyond 32 bits gives def through the range error.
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

// FStore is a reference, so a store passed in must outlive the dialog.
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
    // Spontaneous shows, such as a restore by the window system, do not reload the controls, so
    // pending edits survive them.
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
    // One line per service; IsPortInUse reads token 1 of each line with ':' as the separator.
    FPortsInUse = TextLines(ports.Str());

    TBStr addresses;
    FServer->GetLocalAddresses(addresses.Put());
    ui->cbBindIP->clear();
    ui->cbBindIP->addItem(AUTO_TEXT);
    for (const std::string& address : TextLines(addresses.Str())) {
        // The loopback address is not offered, and ValidateSettings refuses it when typed.
        if (address != "127.0.0.1")
            ui->cbBindIP->addItem(QString::fromStdString(address));
    }
    // The stored texts as they stand, "auto" for a missing entry.
    for (const TAdapterControl& control : ADAPTER_CONTROLS) {
        QComboBox* combo = ui.get()->*control.Combo;
        if (control.OffersDefault) {
            // Cleared first, so showing the dialog again does not pile up items.
            combo->clear();
            combo->addItems({AUTO_TEXT, DefaultChoice(control.Setting)});
        }
        int32_t status = 0;
        const TSetting& setting = control.Setting;
        const std::string value =
            FStore.ReadValue(setting.Section, setting.Key, status, TValue(std::string())).AsString();
        SetComboText(combo, status == 0 ? value : std::string(AUTO_TEXT));
    }

    // The values in effect: one that does not read shows its default, as the main window
    // uses it.
    TSettingsReader read(FStore);
    for (const TSpinControl& control : SPIN_CONTROLS)
        (ui.get()->*control.Spin)->setValue(read.Integer(control.Setting) / control.Scale);
    ui->cbAdvancedFeature->setChecked(read.Boolean(SVR_ADVANCED_FEATURE));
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
    // Every check runs, so one OK press can show several messages before result is returned.
    auto refuse = [&](const char* message) {
        ShowMessage(this, message);
        result = false;
    };

    const std::string bindIP = ComboText(ui->cbBindIP);
    if (bindIP != AUTO_TEXT && (!IsIPv4Text(bindIP) || bindIP == "127.0.0.1"))
        refuse("Invalid IP adress!");

    const std::string bindPort = ComboText(ui->cbBindPorts);
    const std::string arpdPort = ComboText(ui->cbARPdPort);
    if (bindPort != AUTO_TEXT) {
        // The two ports are compared as text: "80" and "80" clash, but "80" and "080" do not. Two
        // "auto" boxes never clash because both checks are skipped.
        if (!IsPortTextValid(*this, bindPort) || bindPort == arpdPort)
            refuse("Invalid Binding Port!");
    }
    if (arpdPort != AUTO_TEXT) {
        if (!IsPortTextValid(*this, arpdPort) || arpdPort == bindPort)
            refuse("Invalid ARPd Port!");
    }

    const std::string mask = ComboText(ui->cbArpMask);
    // The mask must be exactly eight characters that read as nonzero hex. "00000000" is refused,
    // and so is unreadable text, through the default 0.
    if (mask != AUTO_TEXT && (mask.size() != 8 || HexStrToIntDef(mask, 0, true) == 0))
        refuse("Invalid Arp mask!");
    return result;
}

void TFormConfig::SaveSettings()
{
    for (const TAdapterControl& control : ADAPTER_CONTROLS) {
        const TSetting& setting = control.Setting;
        const std::string text = ComboText(ui.get()->*control.Combo);
        // Deleting the entry makes the next start use the default.
        if (text == AUTO_TEXT)
            FStore.DeleteValue(setting.Section, setting.Key);
        else if (setting.Kind == TSettingKind::Integer)
            FStore.WriteValue(setting.Section, setting.Key, TValue(StrToIntDef(text, setting.Default)), false);
        else
            FStore.WriteValue(setting.Section, setting.Key, TValue(text), false);
    }
    for (const TSpinControl& control : SPIN_CONTROLS) {
        const TSetting& setting = control.Setting;
        FStore.WriteValue(setting.Section, setting.Key, TValue((ui.get()->*control.Spin)->value() * control.Scale),
                          false);
    }
    FStore.WriteValue(SVR_ADVANCED_FEATURE.Section, SVR_ADVANCED_FEATURE.Key,
                      TValue(ui->cbAdvancedFeature->isChecked()), false);
}

void TFormConfig::btOKClick()
{
    // On any failed check nothing is written and the dialog stays open.
    if (!ValidateSettings())
        return;
    SaveSettings();
    ShowMessage(this, "Settings will be applied after restarting the ZEL-server.");
    accept();
}

}  // namespace zel
