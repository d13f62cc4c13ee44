// The frame that both programs build around their own units: what starts before the
// application object (the session's end is caught, the descriptor limit raised, the log
// book opened), the application object, what starts after it (the exception reporter, the
// checksum self-test), and the run of the main window. The program's own units start
// after the frame and end before it.
#pragma once

#include "hostkit/ZelApplication.h"
#include "platform/SessionEnd.h"

namespace zel {

class THostProgram {
public:
    THostProgram(int& argc, char** argv);
    // Ends the exception reporter and the log book; the application object goes last.
    ~THostProgram();
    THostProgram(const THostProgram&) = delete;
    THostProgram& operator=(const THostProgram&) = delete;

    TZelApplication& App() { return FApp; }

    // Shows the main window and runs the event loop until it ends. The session's end
    // (SIGTERM, SIGINT) cannot be refused: the window's EndSession ends whatever is open or
    // running, and the window closes here without asking.
    template <class TWindow>
    int Run(TWindow& window)
    {
        OnSessionEnd([&window] { window.EndSession(); });
        window.show();
        const int rc = FApp.exec();
        OnSessionEnd(nullptr);
        window.close();
        return rc;
    }

private:
    // Runs before the application object is made.
    struct TEarlyUnits {
        TEarlyUnits(int argc, char** argv);
    };

    TEarlyUnits FEarly;
    TZelApplication FApp;
};

}  // namespace zel
