// Message dialogs in Dutch, German or English: the standard message box (text, icon by
// type, a row of buttons) with its window caption and button captions taken from our own
// tables, placed at a chosen position and with a chosen focused button.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zel {

enum TMsgDlgType : int32_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The buttons in the order the dialog creates them. A dialog's result is the number of the
// button that closed it; mbNone when it was closed without one.
enum TMsgDlgBtn : int32_t {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbNone
};

enum TMsgDlgLanguage : int32_t { dlDutch, dlGerman, dlEnglish };

// A set of buttons (mbYes to mbHelp; mbNone and unknown numbers are left out).
class TMsgDlgButtons {
public:
    constexpr TMsgDlgButtons() = default;
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons)
    {
        for (TMsgDlgBtn b : buttons)
            if (b >= mbYes && b < mbNone)
                FBits |= 1u << b;
    }
    constexpr bool Contains(TMsgDlgBtn b) const { return b >= mbYes && b < mbNone && (FBits >> b & 1u); }
    constexpr bool Empty() const { return FBits == 0; }

private:
    uint32_t FBits = 0;
};

// The number of a button's component name ("Yes", "No", "OK", "Cancel", "Abort", "Retry",
// "Ignore", "All", "NoToAll", "YesToAll", "Help", "None"), which is also the Qt object name
// of the button in the dialog; mbNone for any other name.
TMsgDlgBtn ButtonNameIndex(std::string_view name);

// Shows the message modally and returns the button that closed it.
// - X, Y: the left and top edge of the dialog's frame when >= 0. When both are negative the
//   dialog is centred on the active window's frame, or on the screen when there is none; a
//   coordinate that is not given while the other is takes that centred value. The dialog is
//   kept on the work area of its screen.
// - DefaultButton: the button that has the focus (and answers Enter) when the dialog opens,
//   looked for from the second button on; the first button and mbNone leave the focus where
//   the message box puts it.
// - Help: with a help file, the Help button opens that file in the desktop's viewer and the
//   dialog stays open; without one it closes the dialog like any other button. The help
//   context has no use here, as no viewer can open a numbered topic.
// - An empty button set shows an OK button. An unknown type counts as mtCustom, an unknown
//   language as English, an unknown default button as mbNone.
// Without a window system (no QApplication, or a thread other than its own) no dialog is
// shown: the caption and the message go to standard error as one line and the result is
// mbNone, since nobody chose a button. A box hook (foundation/BoxOrStderr.h) answers in the
// dialog's place with the name of a button; one the dialog does not offer gives mbNone.
TMsgDlgBtn MessageDlgEx(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int32_t HelpCtx, int32_t X,
                        int32_t Y, const std::string& HelpFile, TMsgDlgBtn DefaultButton, TMsgDlgLanguage Language);

// The message with the application's title, one OK button, no help, centred, in Dutch.
TMsgDlgBtn ShowMessageEx(const std::string& Msg);

}  // namespace zel
