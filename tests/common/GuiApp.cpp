/*
 * Makes the process's single QApplication on the first call and returns it on later calls; the
 * offscreen platform is chosen unless QT_QPA_PLATFORM is set.
 */
#include "tests/common/GuiApp.h"

#include <QApplication>

#include <cstdlib>

namespace zeltest {

QApplication& GuiApp()
{
    static int argc = 1;
    static char name[] = "zel-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace zeltest
