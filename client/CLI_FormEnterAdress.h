// The host-and-port dialog of "Connect to...": asks for the server's host and TCP port and,
// after an edit, accepts only a host that looks up to an IPv4 address; it hands back the
// host as typed.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class TFormEnterAdress;
}

namespace zel {

class TFormEnterAdress : public QDialog {
    Q_OBJECT

public:
    explicit TFormEnterAdress(QWidget* owner = nullptr);
    ~TFormEnterAdress() override;

    // An empty host leaves the sample text "hostname[.domain]" in the edit.
    void SetHost(const std::string& host);
    void SetPort(uint16_t port);

    // Read by the caller after the modal run (the main window does so on OK only).
    const std::string& Host() const { return FHost; }
    uint16_t Port() const { return FPort; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OKBtnClick();
    bool ValidateHost();

    std::unique_ptr<Ui::TFormEnterAdress> ui;
    std::string FHost;
    uint16_t FPort = 0;
    bool FModified = false;
};

// The address a host text looks up to, as the client object's directed connect does it:
// "LOCALHOST" in any case is 127.0.0.1, a dotted IPv4 text stays, anything else is looked
// up by name. False when the lookup fails.
bool LookupServerHost(const std::string& host, std::string& address);

}  // namespace zel
