// The server program as a whole, run as child processes in the test's network: a second
// server in the same network reports the first one and ends.
#include "tests/common/NetSandbox.h"
#include "tests/server/ServerTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class GuiZelProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A network with a broadcast-capable interface, so that the two servers see each other.
        zeltest::Network();
        // The program and its library in a folder of their own: the settings file is written
        // beside the program.
        Dir = fs::path(zeltest::NewTempDir("zel-program"));
        for (const char* file : {"ZEL", "libKORA.so"})
            fs::copy_file(fs::path(ZEL_BIN_DIR) / file, Dir / file);
    }

    void TearDown() override { fs::remove_all(Dir); }

    void Start(QProcess& process, const std::string& logName)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ZEL_AUTO_ANSWER", "1");
        process.setProcessEnvironment(environment);
        process.setProgram(QString::fromStdString((Dir / "ZEL").string()));
        process.setArguments({QString::fromStdString("/l" + (Dir / logName).string())});
        process.start();
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    bool WaitForLog(const std::string& logName, const std::string& text, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (ReadFile(Dir / logName).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    fs::path Dir;
};

TEST_F(GuiZelProgram, ASecondServerReportsTheFirstAndEnds)
{
    QProcess first;
    Start(first, "first.log");
    ASSERT_TRUE(WaitForLog("first.log", "Server ready.", 30000)) << ReadFile(Dir / "first.log");

    QProcess second;
    Start(second, "second.log");
    const bool ended = second.waitForFinished(30000);
    const std::string errors = second.readAllStandardError().toStdString();
    first.terminate();
    first.waitForFinished(5000);
    ASSERT_TRUE(ended) << errors;
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_NE(errors.find("ZEL box (Error) ZEL: Fault: Another server is already startet!"), std::string::npos)
        << errors;

    // The units start in their order and end in reverse: the log book's start line, the
    // debug unit's line, the window's lines, then the stop line.
    const std::string log = ReadFile(Dir / "second.log");
    const size_t start = log.find("start:" + (Dir / "ZEL").string());
    const size_t dbg = log.find("Initialization dbg");
    const size_t fault = log.find("Fault: Another server is already startet!");
    const size_t stop = log.rfind("stop:" + (Dir / "ZEL").string());
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_LT(start, dbg) << log;
    EXPECT_LT(dbg, log.find("Server loading.")) << log;
    EXPECT_LT(dbg, fault) << log;
    EXPECT_NE(stop, std::string::npos) << log;
    EXPECT_LT(fault, stop) << log;
    EXPECT_EQ(log.find("Server ready."), std::string::npos) << log;
    // The settings bootstrap wrote the settings file at the end.
    EXPECT_NE(ReadFile(Dir / "ZEL.ini").find("[MISC]"), std::string::npos);
}

TEST_F(GuiZelProgram, ATerminationRequestClosesLikeTheWindowDoes)
{
    QProcess server;
    Start(server, "server.log");
    ASSERT_TRUE(WaitForLog("server.log", "Server started", 30000)) << ReadFile(Dir / "server.log");

    // With a client connected the request is refused, as closing the window is.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(32095);
    inet_pton(AF_INET, zeltest::kLocalIP, &to.sin_addr);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(WaitForLog("server.log", " connected", 10000));
    server.terminate();
    EXPECT_FALSE(server.waitForFinished(1500));
    EXPECT_NE(server.readAllStandardError().toStdString().find("There are still clients connected!"),
              std::string::npos);

    close(client);
    ASSERT_TRUE(WaitForLog("server.log", " disconnected", 10000));
    bool ended = false;
    for (int i = 0; i < 10 && !ended; ++i) {
        server.terminate();
        ended = server.waitForFinished(1000);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_NE(ReadFile(Dir / "server.log").find("stop:" + (Dir / "ZEL").string()), std::string::npos);
    EXPECT_NE(ReadFile(Dir / "ZEL.ini").find("[MISC]"), std::string::npos);
}

}  // namespace
