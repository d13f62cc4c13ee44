// Requests to end the program from outside (SIGTERM from the system or a service manager,
// SIGINT from a terminal) arrive as a close request to the main window, which decides as it
// does for any close request (refused while clients are connected).
#pragma once

class QWidget;

namespace zel {

// Catches the two signals from now on; one that arrives before the window exists waits
// for it.
void CatchTerminationSignals();
// Turns the caught signals into close requests of the window, which must live until the
// program's message loop ends.
void CloseOnTermination(QWidget* window);

}  // namespace zel
