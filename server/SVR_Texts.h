// Small text helpers of the server program's windows.
#pragma once

#include <QString>

class QWidget;

#include <string>

namespace zel {

// An 8-bit text of the program (UTF-8) for a Qt control; CR LF line breaks become "\n".
QString QtText(const std::string& text);

// The current time in the system's long time format (without a time-zone name).
std::string LongTimeText();

// The program's file name without folder and extension ("ZEL").
std::string ExeBaseName();

// Places a window in the middle of its screen's work area.
void CenterOnScreen(QWidget* window);

}  // namespace zel
