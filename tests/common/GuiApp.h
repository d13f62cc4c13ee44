// The one Qt application object of a window test, made on first use with the offscreen
// platform unless a display was chosen.
#pragma once

class QApplication;

namespace zeltest {
QApplication& GuiApp();
}
