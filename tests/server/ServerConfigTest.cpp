// The configuration dialog: what it shows, what it refuses and what it writes.
#include "tests/common/GuiApp.h"
#include "tests/server/FakeVantServer.h"
#include "tests/server/ServerTestSupport.h"

#include "foundation/StdRegIniMnpl.h"
#include "server/SVR_FormConfig.h"
#include "server/SVR_Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace zel;
using namespace zeltest;

namespace {

// Runs a configuration dialog against its own settings store, with the fake server set as the
// source of the adapter choices.
class GuiConfigDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        Fake = ComPtr<TFakeVantServer>(new TFakeVantServer);
        // The dialog gets a pointer to Store. Store is declared before Dialog, so it is destroyed
        // after it.
        Dialog = std::make_unique<TFormConfig>(nullptr, &Store);
        Dialog->SetServer(ComPtr<IVantServer>(Fake.Get()));
    }

    QComboBox* Combo(const char* name) { return Dialog->findChild<QComboBox*>(name); }
    QSpinBox* Spin(const char* name) { return Dialog->findChild<QSpinBox*>(name); }

    // setEditText types into each combo's edit field, so a value need not be one of the items.
    void SetAdapter(const char* ip, const char* bindPort, const char* arpdPort, const char* mask)
    {
        Combo("cbBindIP")->setEditText(ip);
        Combo("cbBindPorts")->setEditText(bindPort);
        Combo("cbARPdPort")->setEditText(arpdPort);
        Combo("cbArpMask")->setEditText(mask);
    }

    // A non-zero status from ReadValue is taken to mean the key is absent.
    bool Missing(const char* section, const char* name)
    {
        int32_t status = 0;
        Store.ReadValue(section, name, status, TValue(""));
        return status != 0;
    }
    std::string Text(const char* section, const char* name)
    {
        int32_t status = 0;
        return Store.ReadValue(section, name, status, TValue("")).AsString();
    }

    TReginiObj Store;
    ComPtr<TFakeVantServer> Fake;
    std::unique_ptr<TFormConfig> Dialog;
    TBoxRecorder Boxes;
};

// Stored values are shown as they are, and a missing adapter key shows "auto". Item 1 of each
// combo holds the default: 32095, 32097 or "FFFFFF00". LifepingCycle is stored in milliseconds and
// shown in seconds, so 60500 shows as 60.
TEST_F(GuiConfigDialog, ShowsStoredValuesAndAutoForMissingKeys)
{
    Store.WriteValue("CONNECTION", "BindPort", TValue(33000), false);
    Store.WriteValue("CONNECTION", "ArpMask", TValue("FFFF0000"), false);
    Store.WriteValue("CONNECTION", "LifepingCycle", TValue(60500), false);
    Store.WriteValue("SERVER", "DebugLevel", TValue(2), false);
    Store.WriteValue("SERVER", "AdvancedFeature", TValue(true), false);
    Dialog->show();
    EXPECT_EQ(Dialog->windowTitle(), "Configuration");
    QComboBox* bindIP = Combo("cbBindIP");
    EXPECT_FALSE(bindIP->isEnabled());
    // Exactly "auto" and the server's one address are offered.
    ASSERT_EQ(bindIP->count(), 2);
    EXPECT_EQ(bindIP->itemText(0), "auto");
    EXPECT_EQ(bindIP->itemText(1), "192.168.77.1");
    EXPECT_EQ(bindIP->currentText(), "auto");
    EXPECT_EQ(Combo("cbBindPorts")->currentText(), "33000");
    EXPECT_EQ(Combo("cbBindPorts")->itemText(1), "32095");
    EXPECT_EQ(Combo("cbARPdPort")->currentText(), "auto");
    EXPECT_EQ(Combo("cbARPdPort")->itemText(1), "32097");
    EXPECT_EQ(Combo("cbArpMask")->currentText(), "FFFF0000");
    EXPECT_EQ(Combo("cbArpMask")->itemText(1), "FFFFFF00");
    EXPECT_EQ(Spin("sedLifepingCycle")->value(), 60);
    EXPECT_EQ(Spin("sedDebugLevel")->value(), 2);
    // LogLineLimit was never written, so the spin shows its default of 2000.
    EXPECT_EQ(Spin("sedLogLineLimit")->value(), 2000);
    EXPECT_TRUE(Dialog->findChild<QCheckBox*>("cbAdvancedFeature")->isChecked());
    Dialog->hide();

    // A value that does not read shows the default that is in effect.
    Store.WriteValue("CONNECTION", "LifepingCycle", TValue("5 min"), false);
    Store.WriteValue("SERVER", "LogLineLimit", TValue("lots"), false);
    Dialog->show();
    // An unreadable cycle shows 300 seconds, the same 300000 ms the live server starts with.
    EXPECT_EQ(Spin("sedLifepingCycle")->value(), 300);
    EXPECT_EQ(Spin("sedLogLineLimit")->value(), 2000);
    Dialog->hide();
}

// Each faulty field adds one box, in the order IP, binding port, ARPd port, mask. ValidateSettings
// returns true only when no box appeared.
TEST_F(GuiConfigDialog, ValidationMessages)
{
    Dialog->show();
    struct TCase {
        const char* Ip;
        const char* BindPort;
        const char* ArpdPort;
        const char* Mask;
        std::vector<std::string> Messages;
    };
    // Only "auto" or the offered address passes as IP. Ports 80, 443, 0, 70000, -1 and non-numbers
    // are refused. Two equal port texts flag both fields. A mask must be eight hex digits and not
    // all zero.
    const std::vector<TCase> cases = {
        {"auto", "auto", "auto", "auto", {}},
        {"192.168.77.1", "33000", "33001", "FFFF0000", {}},
        {"127.0.0.1", "auto", "auto", "auto", {"Invalid IP adress!"}},
        {"myhost", "auto", "auto", "auto", {"Invalid IP adress!"}},
        {"auto", "80", "auto", "auto", {"Invalid Binding Port!"}},
        {"auto", "auto", "443", "auto", {"Invalid ARPd Port!"}},
        {"auto", "33000", "33000", "auto", {"Invalid Binding Port!", "Invalid ARPd Port!"}},
        // Ports compare as texts: the same number written differently is no clash.
        {"auto", "033000", "33000", "auto", {}},
        {"auto", "abc", "-1", "auto", {"Invalid Binding Port!", "Invalid ARPd Port!"}},
        {"auto", "70000", "0", "auto", {"Invalid Binding Port!", "Invalid ARPd Port!"}},
        {"auto", "auto", "auto", "FFFF000", {"Invalid Arp mask!"}},
        {"auto", "auto", "auto", "00000000", {"Invalid Arp mask!"}},
        {"auto", "auto", "auto", "FFFFFF0G", {"Invalid Arp mask!"}},
        {"", "", "", "", {"Invalid IP adress!", "Invalid Binding Port!", "Invalid ARPd Port!", "Invalid Arp mask!"}},
    };
    for (const TCase& c : cases) {
        SetAdapter(c.Ip, c.BindPort, c.ArpdPort, c.Mask);
        // Clearing the recorder per case makes Texts() hold only this case's messages.
        Boxes.Boxes.clear();
        EXPECT_EQ(Dialog->ValidateSettings(), c.Messages.empty()) << c.Ip << " " << c.BindPort << " " << c.ArpdPort;
        EXPECT_EQ(Boxes.Texts(), c.Messages) << c.Ip << " " << c.BindPort << " " << c.ArpdPort << " " << c.Mask;
    }
    Dialog->hide();
}

// "auto" in all four adapter combos deletes the stored keys rather than writing "auto". OK
// validates, saves the spins and the check box, shows one restart notice and accepts. 60 seconds
// is stored as 60 × 1000 = "60000".
TEST_F(GuiConfigDialog, AutoDeletesTheAdapterKeysAndOkSavesTheRest)
{
    Store.WriteValue("CONNECTION", "BindAddress", TValue("192.168.77.1"), false);
    Store.WriteValue("CONNECTION", "BindPort", TValue(33000), false);
    Store.WriteValue("CONNECTION", "BindArpdPort", TValue(33001), false);
    Store.WriteValue("CONNECTION", "ArpMask", TValue("FFFF0000"), false);
    Dialog->show();
    SetAdapter("auto", "auto", "auto", "auto");
    Spin("sedLifepingCycle")->setValue(60);
    Spin("sedDebugLevel")->setValue(1);
    Spin("sedLogLineLimit")->setValue(5000);
    Dialog->findChild<QCheckBox*>("cbAdvancedFeature")->setChecked(true);
    // A real click on OK runs validation and saving and closes the dialog with Accepted.
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btOK"), Qt::LeftButton);
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Boxes.Texts(), std::vector<std::string>{"Settings will be applied after restarting the ZEL-server."});
    // All four keys written at the start are gone after saving "auto".
    for (const char* key : {"BindAddress", "BindPort", "BindArpdPort", "ArpMask"})
        EXPECT_TRUE(Missing("CONNECTION", key)) << key;
    EXPECT_EQ(Text("CONNECTION", "LifepingCycle"), "60000");
    EXPECT_EQ(Text("SERVER", "DebugLevel"), "1");
    EXPECT_EQ(Text("SERVER", "LogLineLimit"), "5000");
    int32_t status = 0;
    EXPECT_TRUE(Store.ReadValue("SERVER", "AdvancedFeature", status, TValue(false)).AsBoolean());
}

// Entered adapter values are written as they are typed, and both ports read back as integers.
TEST_F(GuiConfigDialog, EnteredAdapterValuesAreWritten)
{
    Dialog->show();
    SetAdapter("192.168.77.1", "33000", "33001", "FFFF0000");
    Dialog->SaveSettings();
    EXPECT_EQ(Text("CONNECTION", "BindAddress"), "192.168.77.1");
    int32_t status = 0;
    EXPECT_EQ(Store.ReadValue("CONNECTION", "BindPort", status, TValue(0)).AsInteger(), 33000);
    EXPECT_EQ(Store.ReadValue("CONNECTION", "BindArpdPort", status, TValue(0)).AsInteger(), 33001);
    EXPECT_EQ(Text("CONNECTION", "ArpMask"), "FFFF0000");
    Dialog->hide();
}

// Saved values must read back the same way through the server's start read and through a new
// dialog. The mask text "FFFF0000" is read with its bytes reversed as 0x0000FFFF.
TEST_F(GuiConfigDialog, EveryEntryRoundTripsThroughSaveTheStartReadAndTheNextLoad)
{
    Dialog->show();
    SetAdapter("192.168.77.1", "33000", "33001", "FFFF0000");
    Spin("sedLifepingCycle")->setValue(60);
    Spin("sedDebugLevel")->setValue(2);
    Spin("sedLogLineLimit")->setValue(5000);
    Dialog->findChild<QCheckBox*>("cbAdvancedFeature")->setChecked(true);
    Dialog->SaveSettings();
    Dialog->hide();
    // Every entry of the settings table is present after one save.
    for (const TServerSetting* setting : SERVER_SETTINGS)
        EXPECT_FALSE(Missing(setting->Section, setting->Key)) << setting->Key;

    // No entry may produce a fault when the server reads the saved values.
    const TServerSettings read = ReadServerSettings(Store);
    EXPECT_TRUE(read.Faults.empty());
    EXPECT_EQ(read.BindAddress, "192.168.77.1");
    EXPECT_EQ(read.BindPort, 33000);
    EXPECT_EQ(read.BindArpdPort, 33001);
    EXPECT_EQ(read.LifepingCycle, 60000);
    EXPECT_EQ(read.ArpMask, 0x0000FFFF);
    EXPECT_TRUE(read.AdvancedFeature);
    EXPECT_EQ(read.DebugLevel, 2);
    EXPECT_EQ(read.LogLineLimit, 5000);

    // A new dialog over the same Store must show what the first one saved.
    TFormConfig again(nullptr, &Store);
    again.SetServer(ComPtr<IVantServer>(Fake.Get()));
    again.show();
    for (const auto& [combo, text] : {std::pair{"cbBindIP", "192.168.77.1"}, std::pair{"cbBindPorts", "33000"},
                                      std::pair{"cbARPdPort", "33001"}, std::pair{"cbArpMask", "FFFF0000"}})
        EXPECT_EQ(again.findChild<QComboBox*>(combo)->currentText(), text) << combo;
    EXPECT_EQ(again.findChild<QSpinBox*>("sedLifepingCycle")->value(), 60);
    EXPECT_EQ(again.findChild<QSpinBox*>("sedDebugLevel")->value(), 2);
    EXPECT_EQ(again.findChild<QSpinBox*>("sedLogLineLimit")->value(), 5000);
    EXPECT_TRUE(again.findChild<QCheckBox*>("cbAdvancedFeature")->isChecked());
    again.hide();

    // "auto" gives the start read the defaults again.
    Dialog->show();
    // With the keys deleted, the start read falls back to an empty address, 32095, 32097 and
    // 0x00FFFFFF, which is "FFFFFF00" with its bytes reversed.
    SetAdapter("auto", "auto", "auto", "auto");
    Dialog->SaveSettings();
    Dialog->hide();
    const TServerSettings defaults = ReadServerSettings(Store);
    EXPECT_EQ(defaults.BindAddress, "");
    EXPECT_EQ(defaults.BindPort, 32095);
    EXPECT_EQ(defaults.BindArpdPort, 32097);
    EXPECT_EQ(defaults.ArpMask, 0x00FFFFFF);
}

// With clashing ports, OK keeps the dialog open and writes nothing, not even the valid spin
// values. Cancel then closes it with Rejected and still writes nothing.
TEST_F(GuiConfigDialog, RefusedEntriesKeepTheDialogOpenAndUnsaved)
{
    Dialog->show();
    SetAdapter("auto", "33000", "33000", "auto");
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btOK"), Qt::LeftButton);
    EXPECT_TRUE(Dialog->isVisible());
    EXPECT_TRUE(Missing("CONNECTION", "BindPort"));
    EXPECT_TRUE(Missing("CONNECTION", "LifepingCycle"));
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btCancel"), Qt::LeftButton);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(Missing("CONNECTION", "LifepingCycle"));
}

// QSpinBox clamps setValue to its range: 59 becomes 60 and 3601 becomes 3600.
TEST_F(GuiConfigDialog, SpinEditsKeepTheirRanges)
{
    Dialog->show();
    QSpinBox* cycle = Spin("sedLifepingCycle");
    cycle->setValue(59);
    EXPECT_EQ(cycle->value(), 60);
    cycle->setValue(3601);
    EXPECT_EQ(cycle->value(), 3600);
    EXPECT_EQ(Spin("sedDebugLevel")->maximum(), 2);
    EXPECT_EQ(Spin("sedLogLineLimit")->minimum(), 2000);
    EXPECT_EQ(Spin("sedLogLineLimit")->maximum(), 50000);
    Dialog->hide();
}

// Without a server, no items are offered and every combo text is empty, so all four fields fail
// and four boxes appear.
TEST_F(GuiConfigDialog, WithoutAServerTheControlsStayEmpty)
{
    Dialog->SetServer(nullptr);
    Dialog->show();
    EXPECT_EQ(Combo("cbBindPorts")->count(), 0);
    EXPECT_EQ(Combo("cbBindPorts")->currentText(), "");
    EXPECT_FALSE(Dialog->ValidateSettings());
    EXPECT_EQ(Boxes.Boxes.size(), 4u);
    Dialog->hide();
}

// Leading spaces and a minus sign are accepted. Trailing text, an empty string, or a number beyond
// the 32-bit range gives the default.
TEST(ConfigPorts, StrToIntDefReadsDecimalNumbersOnly)
{
    EXPECT_EQ(StrToIntDef("80", -1), 80);
    EXPECT_EQ(StrToIntDef("  80", -1), 80);
    EXPECT_EQ(StrToIntDef("-5", 0), -5);
    EXPECT_EQ(StrToIntDef("80x", -1), -1);
    EXPECT_EQ(StrToIntDef("", -1), -1);
    EXPECT_EQ(StrToIntDef("99999999999", -1), -1);
}

}  // namespace
