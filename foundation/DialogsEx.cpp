#include "foundation/DialogsEx.h"

#include "foundation/BoxOrStderr.h"
#include "foundation/WindowPlace.h"

#include "platform/ShellOpen.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>

#include <array>
#include <vector>

namespace zel {

namespace {

constexpr int LANGUAGE_COUNT = 3;

constexpr std::array<std::string_view, mbNone + 1> BUTTON_NAMES = {
    "Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help", "None"};

// Window captions by language and type; the custom type shows the application's title.
constexpr const char* CAPTIONS[LANGUAGE_COUNT][mtCustom] = {
    {"Waarschuwing", "Fout", "Informatie", "Bevestiging"},
    {"Warnung", "Fehler", "Information", "Bestätigung"},
    {"Warning", "Error", "Information", "Confirmation"},
};

constexpr const char* BUTTON_CAPTIONS[LANGUAGE_COUNT][mbNone + 1] = {
    {"Ja", "Nee", "OK", "Annuleren", "Afbreken", "Nogmaals", "Negeren", "Alles", "No All", "Yes All", "Help", "None"},
    {"Ja", "Nein", "OK", "Abbrechen", "Abbrechen", "Nochmal", "Ignoriere", "Alle", "Nein alle", "Ja alle", "Hilfe",
     "None"},
    {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "No All", "Yes All", "Help", "None"},
};

QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

// The message box's own button for each of ours; "All" has none and is added with a role.
QMessageBox::StandardButton StandardButtonOf(TMsgDlgBtn button)
{
    switch (button) {
    case mbYes: return QMessageBox::Yes;
    case mbNo: return QMessageBox::No;
    case mbOK: return QMessageBox::Ok;
    case mbCancel: return QMessageBox::Cancel;
    case mbAbort: return QMessageBox::Abort;
    case mbRetry: return QMessageBox::Retry;
    case mbIgnore: return QMessageBox::Ignore;
    case mbNoToAll: return QMessageBox::NoToAll;
    case mbYesToAll: return QMessageBox::YesToAll;
    case mbHelp: return QMessageBox::Help;
    default: return QMessageBox::NoButton;
    }
}

// The message box placed once it knows its size, which it takes on only when shown.
class TMessageDlg : public QMessageBox {
public:
    TMessageDlg(Icon icon, const QString& title, const QString& text, QWidget* activeWindow, int32_t x, int32_t y)
        : QMessageBox(icon, title, text, NoButton, activeWindow), FActive(activeWindow), FX(x), FY(y)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (event->spontaneous())
            return;
        // The active window's frame as it stands at each placement: it may have been framed
        // since the box appeared.
        QPointer<QWidget> active = FActive;
        const int x = FX;
        const int y = FY;
        PlaceWindowFrame(this, [active, x, y](const QSize& frame) {
            const QPoint centred = CentredOn(FrameOrScreen(active), frame);
            return QPoint(x >= 0 ? x : centred.x(), y >= 0 ? y : centred.y());
        });
    }

private:
    QPointer<QWidget> FActive;
    int32_t FX;
    int32_t FY;
};

QString NameOf(TMsgDlgBtn button)
{
    return QString::fromLatin1(BUTTON_NAMES[button].data(), static_cast<qsizetype>(BUTTON_NAMES[button].size()));
}

TBoxKind KindOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return TBoxKind::Warning;
    case mtError: return TBoxKind::Error;
    case mtInformation: return TBoxKind::Information;
    case mtConfirmation: return TBoxKind::Question;
    default: return TBoxKind::Plain;
    }
}

// The dialog itself, modal; the answer names the button that closed it.
TBoxAnswer ShowDialog(const TBoxRequest& request, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int32_t X, int32_t Y,
                      const std::string& HelpFile, TMsgDlgBtn DefaultButton, TMsgDlgLanguage Language)
{
    TMessageDlg box(IconOf(DlgType), request.Title, request.Text, QApplication::activeWindow(), X, Y);

    // The buttons in the order of their numbers, each named by its component name.
    std::vector<QPushButton*> buttons;
    for (int b = mbYes; b < mbNone; ++b) {
        const auto button = static_cast<TMsgDlgBtn>(b);
        if (!Buttons.Contains(button))
            continue;
        QPushButton* pushButton =
            button == mbAll ? box.addButton(QString(), QMessageBox::YesRole) : box.addButton(StandardButtonOf(button));
        pushButton->setObjectName(NameOf(button));
        buttons.push_back(pushButton);
    }

    // CAPTIONS by the buttons' names. No button is the default: Enter answers the one
    // that has the focus.
    for (QPushButton* pushButton : buttons) {
        pushButton->setDefault(false);
        const TMsgDlgBtn index = ButtonNameIndex(pushButton->objectName().toStdString());
        pushButton->setText(QString::fromUtf8(BUTTON_CAPTIONS[Language][index]));
    }

    // The first button is not looked at: there the focus stays where the box puts it.
    if (DefaultButton != mbNone && buttons.size() >= 2) {
        const QString wanted = NameOf(DefaultButton);
        for (size_t i = 1; i < buttons.size(); ++i)
            if (buttons[i]->objectName() == wanted) {
                buttons[i]->setFocus();
                break;
            }
    }

    // With a help file, Help shows it and leaves the question open: its click no longer
    // reaches the button row, which would close the box.
    if (!HelpFile.empty() && Buttons.Contains(mbHelp)) {
        QAbstractButton* help = box.findChild<QPushButton*>(NameOf(mbHelp));
        QObject::disconnect(help, &QAbstractButton::clicked, box.findChild<QDialogButtonBox*>(), nullptr);
        QObject::connect(help, &QAbstractButton::clicked, &box, [HelpFile] { ShellOpen(HelpFile); });
    }

    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    return TBoxAnswer(true, QString(), clicked ? clicked->objectName() : QString());
}

}  // namespace

TMsgDlgBtn ButtonNameIndex(std::string_view name)
{
    for (size_t i = 0; i < BUTTON_NAMES.size(); ++i)
        if (BUTTON_NAMES[i] == name)
            return static_cast<TMsgDlgBtn>(i);
    return mbNone;
}

TMsgDlgBtn MessageDlgEx(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int32_t /*HelpCtx*/,
                        int32_t X, int32_t Y, const std::string& HelpFile, TMsgDlgBtn DefaultButton,
                        TMsgDlgLanguage Language)
{
    if (DlgType < mtWarning || DlgType > mtCustom)
        DlgType = mtCustom;
    if (Language < dlDutch || Language > dlEnglish)
        Language = dlEnglish;
    if (DefaultButton < mbYes || DefaultButton > mbNone)
        DefaultButton = mbNone;
    if (Buttons.Empty())
        Buttons = {mbOK};
    const QString caption = DlgType == mtCustom ? QGuiApplication::applicationDisplayName()
                                                : QString::fromUtf8(CAPTIONS[Language][DlgType]);

    QStringList names;
    for (int b = mbYes; b < mbNone; ++b)
        if (Buttons.Contains(static_cast<TMsgDlgBtn>(b)))
            names.push_back(NameOf(static_cast<TMsgDlgBtn>(b)));
    const TBoxRequest request{KindOf(DlgType), caption, QString::fromStdString(Msg), names};
    const TBoxAnswer answer =
        AskBox(request, [&] { return ShowDialog(request, DlgType, Buttons, X, Y, HelpFile, DefaultButton, Language); });
    // A button the dialog does not offer is no answer.
    const TMsgDlgBtn pressed = ButtonNameIndex(answer.Button.toStdString());
    return Buttons.Contains(pressed) ? pressed : mbNone;
}

TMsgDlgBtn ShowMessageEx(const std::string& Msg)
{
    return MessageDlgEx(Msg, mtCustom, {mbOK}, 0, -1, -1, std::string(), mbNone, dlDutch);
}

}  // namespace zel
