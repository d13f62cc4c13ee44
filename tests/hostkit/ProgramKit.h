// A program of the system run whole by a test: a copy of ZEL or ZEL_Client with the library
// in a temporary folder of its own (the settings file is written beside the program), started with
// its log book, the offscreen platform and a stand-in user (the test agent) that takes
// commands and reports what the program shows.
#pragma once

#include "tests/common/TestFiles.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace zeltest {

class TProgramRun {
public:
    explicit TProgramRun(const std::string& program) : FDir("zel-" + program), FProgram(program)
    {
        for (const std::string& file : {program, std::string("libKORA.so")})
            std::filesystem::copy_file(std::filesystem::path(ZEL_BIN_DIR) / file, FDir / file);
    }
    ~TProgramRun()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    TProgramRun(const TProgramRun&) = delete;
    TProgramRun& operator=(const TProgramRun&) = delete;

    // Starts the program with "/l<dir>/log.txt"; extra variables go into its environment.
    bool Start(const QProcessEnvironment& extra = QProcessEnvironment())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("LD_PRELOAD", ZEL_BIN_DIR "/libzel_test_agent.so");
        // The agent comes before the sanitizer's runtime in the list of libraries.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        for (const QString& key : extra.keys())
            environment.insert(key, extra.value(key));
        FProcess.setProcessEnvironment(environment);
        FProcess.setProgram(QString::fromStdString(ProgramPath()));
        FProcess.setArguments({QString::fromStdString("/l" + LogPath())});
        FProcess.start();
        return FProcess.waitForStarted(5000);
    }

    // A command for the agent.
    void Send(const std::string& command)
    {
        FProcess.write((command + "\n").c_str());
        FProcess.waitForBytesWritten(1000);
    }
    // Waits until the agent's reports hold text.
    bool WaitReport(const std::string& text, int timeoutMs)
    {
        return WaitUntil([&] { return Errors().find(text) != std::string::npos; }, timeoutMs);
    }
    bool WaitLog(const std::string& text, int timeoutMs)
    {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
    }
    // Sends the signal; true when the program then ends within timeoutMs.
    bool SignalAndWait(int signal, int timeoutMs)
    {
        ::kill(static_cast<pid_t>(FProcess.processId()), signal);
        return FProcess.waitForFinished(timeoutMs);
    }

    QProcess& Process() { return FProcess; }
    std::string Errors()
    {
        FErrors += FProcess.readAllStandardError().toStdString();
        return FErrors;
    }
    std::string Log() const { return ReadFile(LogPath()); }
    std::string Settings() const { return ReadFile(FDir / (FProgram + ".ini")); }
    std::string ProgramPath() const { return FDir / FProgram; }
    // A file in the program's folder.
    std::string FilePath(const std::string& name) const { return FDir / name; }
    void WriteFile(const std::string& name, const std::string& content) const { FDir.Write(name, content); }

private:
    std::string LogPath() const { return FDir / "log.txt"; }
    template <class Pred>
    bool WaitUntil(Pred pred, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!FProcess.waitForReadyRead(50))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TTempDir FDir;
    std::string FProgram;
    QProcess FProcess;
    std::string FErrors;
};

}  // namespace zeltest
