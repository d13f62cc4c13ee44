// The configuration dialog of the server: edits the settings in the program's settings
// store, which the program reads at its next start.
#pragma once

#include "include/KORA_TLB.h"
#include "platform/ComBase.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFormConfig;
}

namespace zel {

class TReginiObj;

class TFormConfig : public QDialog {
    Q_OBJECT

public:
    // store: the settings store to edit; the program's own when none is given.
    explicit TFormConfig(QWidget* parent = nullptr, TReginiObj* store = nullptr);
    ~TFormConfig() override;

    // The main window's server object, set before the dialog shows and cleared after.
    void SetServer(ComPtr<IVantServer> server) { FServer = std::move(server); }

    void LoadControls();
    bool IsPortInUse(int32_t port) const;
    bool ValidateSettings();
    void SaveSettings();

public slots:
    void btOKClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::unique_ptr<Ui::TFormConfig> ui;
    TReginiObj& FStore;
    ComPtr<IVantServer> FServer;
    std::vector<std::string> FPortsInUse;
};

// StrToIntDef of the platform: an optional sign and decimal digits (leading blanks
// allowed); anything else, or a value outside 32 bits, gives the default.
int32_t StrToIntDef(const std::string& text, int32_t def);

}  // namespace zel
