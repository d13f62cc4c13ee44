// The server program's about box: product label, version and build from the program
// file's version block, copyright, and links to the maker's web page and e-mail address.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TFormAbout;
}

namespace zel {

// The maker's addresses behind the two links.
constexpr const char* MAKER_WEB_ADDRESS = "https://www.example.com/";
constexpr const char* MAKER_MAIL_ADDRESS = "mailto:info@example.com";

class TFormAbout : public QDialog {
    Q_OBJECT

public:
    explicit TFormAbout(QWidget* parent = nullptr);
    ~TFormAbout() override;

    static QString GetLocalizedText(const QString& name);
    void LocalizeForm();
    // Fills the labels from the program file's version block.
    void ShowVersionInfo();
    // The same from the given file (the program file in ShowVersionInfo).
    void ShowVersionInfoOf(const std::string& fileName);

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::unique_ptr<Ui::TFormAbout> ui;
};

struct TAboutVersion {
    std::string Version;  // the version with its fourth field set to 0
    std::string Build;    // the fourth field, four digits
};
// How the box shows a "FileVersion" text: 1.0.3.17 shows as 1.0.3.0 with the build 0017.
TAboutVersion AboutVersionOf(const std::string& fileVersion);

}  // namespace zel
