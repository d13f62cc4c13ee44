// The server program ZEL: starts its units in the system's order, runs, and ends them in
// reverse.
#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}
