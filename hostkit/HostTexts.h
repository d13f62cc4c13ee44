// Small text and placement helpers of the programs' windows.
#pragma once

#include <QString>

#include <string>

class QWidget;

namespace zel {

// An 8-bit text of the program (UTF-8) for a Qt control; CR LF line breaks become "\n".
QString QtText(const std::string& text);

// The program's file name without folder and extension ("ZEL").
std::string ExeBaseName();

// Places a window's frame in the middle of its screen's work area (from its show event).
void CenterOnScreen(QWidget* window);

}  // namespace zel
