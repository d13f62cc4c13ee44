// A stand-in user for the program tests, loaded into the real program with LD_PRELOAD. It
// takes commands on the program's standard input, one a line, and reports on its standard
// error, one line each:
//   trigger NAME   triggers the action NAME of the program's main window
//   close          asks the main window to close (as its close box does)
//   click TEXT     clicks the button TEXT of the modal window in front
// Reports: "agent: shown CLASS TEXT" for each window that appears (a box's text, else its
// title) and "agent: done COMMAND [result]" once a command has returned.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

void Report(const QString& line)
{
    std::fprintf(stderr, "agent: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

QMainWindow* MainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget))
            return window;
    }
    return nullptr;
}

void Run(const QString& line)
{
    const QString command = line.section(' ', 0, 0);
    const QString argument = line.section(' ', 1);
    QMainWindow* window = MainWindow();
    if (command == "trigger") {
        QAction* action = window ? window->findChild<QAction*>(argument) : nullptr;
        if (action)
            action->trigger();
        Report("done " + line + (action ? "" : " missing"));
    } else if (command == "close") {
        const bool closed = window && window->close();
        Report("done close " + QString(closed ? "true" : "false"));
    } else if (command == "click") {
        QWidget* modal = QApplication::activeModalWidget();
        QAbstractButton* found = nullptr;
        for (QAbstractButton* button : modal ? modal->findChildren<QAbstractButton*>() : QList<QAbstractButton*>())
            if (button->text().remove('&') == argument)
                found = button;
        Report("done " + line + (found ? "" : " missing"));
        if (found)
            found->click();
    } else {
        Report("unknown " + line);
    }
}

class TAgent : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show && !e->spontaneous()) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->isWindow() && widget->windowType() != Qt::ToolTip) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                QString text = box ? box->text() : widget->windowTitle();
                Report(QString("shown ") + widget->metaObject()->className() + " " + text.replace('\n', ' '));
            }
        }
        return false;
    }
};

void ReadCommands()
{
    std::string line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        const QString command = QString::fromStdString(line);
        line.clear();
        QMetaObject::invokeMethod(
            qApp, [command] { Run(command); }, Qt::QueuedConnection);
    }
}

void StartAgent()
{
    qApp->installEventFilter(new TAgent(qApp));
    std::thread(ReadCommands).detach();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartAgent)
