// The exception reporter: the report block, the application's exception event and the
// terminate handler in a program started with "/l".
#include "foundation/BIXString.h"
#include "foundation/BIXUserSys.h"
#include "foundation/LogBook.h"
#include "hostkit/ZelApplication.h"
#include "hostkit/uExceptDialog.h"
#include "platform/CpuId.h"
#include "platform/Process.h"
#include "tests/common/GuiApp.h"
#include "tests/foundation/LogBookFixture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/utsname.h>
#include <thread>

using namespace zel;
using namespace zeltest;

namespace {

// The rule line that opens and closes every report block.
const std::string RULE_LINE = "-----------------------------------";

// Splits text at each "\r\n". A final "\r\n" adds no empty line, while a leading one gives an
// empty first line, as the log of the death test has. For example, "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Builds the system line from uname. For example, release "6.5.12-generic" gives "Version: 6.5,
// Build: C" (12 in upper-case hex), with the full release string quoted. Any part sscanf cannot
// read stays 0.
std::string ExpectedSystemLine()
{
    utsname u{};
    uname(&u);
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    std::ostringstream line;
    line << "- System   : UNKNOWN, Version: " << major << "." << minor << ", Build: " << std::uppercase << std::hex
         << patch << ", \"" << u.release << "\"";
    return line.str();
}

// Before each test, opens except.log in the test's own folder, so reports go there; after each
// test, closes it.
class ExceptReporter : public TLogFolderTest {
protected:
    void SetUp() override
    {
        TLogFolderTest::SetUp();
        FLog = Path("except.log");
        LogOpenFile(FLog);
    }
    void TearDown() override
    {
        LogCloseFile();
        TLogFolderTest::TearDown();
    }
    std::string FLog;
};

}  // namespace

TEST_F(ExceptReporter, WritesTheNineLineBlock)
{
    const EConvertError e("bad value 100% \\n done");  // no format is applied to the message
    // The report is a block of nine lines. The class is the demangled, namespace-qualified type
    // name, and without a known address the address is zeros as wide as a pointer (16 on a 64-bit
    // build).
    TExceptHandler::ReportException(nullptr, &e);
    const std::vector<std::string> lines = Lines(ReadFile(FLog));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], RULE_LINE);
    EXPECT_EQ(lines[1], "- Exception");
    EXPECT_EQ(lines[2], "- Module   : " + ThisModuleFile());
    EXPECT_EQ(lines[3], "- Message  : bad value 100% \\n done");
    EXPECT_EQ(lines[4], "- Class    : zel::EConvertError");
    EXPECT_EQ(lines[5], "- Address  : " + std::string(2 * sizeof(void*), '0'));
    EXPECT_EQ(lines[6], ExpectedSystemLine());
    TProcessorInfo cpu;
    GetProcessorInfo(0, cpu);
    EXPECT_EQ(lines[7], "- Processor: " + cpu.Name + ", Vendor: " + cpu.Vendor + ", ID: " + cpu.IdText);
    EXPECT_EQ(lines[8], RULE_LINE);
}

// Keeps this thread off processor 0. The processor line must then describe the first processor the
// thread may run on, not processor 0.
TEST_F(ExceptReporter, ProcessorLineWhenProcessorZeroIsNotOurs)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t without0 = all;
    CPU_CLR(0, &without0);
    if (CPU_COUNT(&without0) == 0)
        GTEST_SKIP() << "one processor only";
    ASSERT_EQ(::sched_setaffinity(0, sizeof without0, &without0), 0);  // this thread only
    const EConvertError e("x");
    TExceptHandler::ReportException(nullptr, &e);
    TProcessorInfo cpu;
    GetProcessorInfo(static_cast<uint8_t>(FirstAllowedProcessor()), cpu);
    ::sched_setaffinity(0, sizeof all, &all);
    const std::vector<std::string> lines = Lines(ReadFile(FLog));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_TRUE(cpu.Valid);
    EXPECT_FALSE(cpu.Vendor.empty());
    EXPECT_EQ(lines[7], "- Processor: " + cpu.Name + ", Vendor: " + cpu.Vendor + ", ID: " + cpu.IdText);
}

// With no exception object the block has seven lines, without the message and class lines. The
// address is the given one in upper-case hex, zero-padded to pointer width.
TEST_F(ExceptReporter, WithoutAnExceptionObjectMessageAndClassAreLeftOut)
{
    int marker = 0;
    TExceptHandler::ReportExceptionAt(nullptr, nullptr, &marker);
    const std::vector<std::string> lines = Lines(ReadFile(FLog));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2].rfind("- Module   : ", 0), 0u);
    char address[40];
    std::snprintf(address, sizeof address, "- Address  : %0*lX", static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<unsigned long>(&marker));
    EXPECT_EQ(lines[3], address);
    EXPECT_EQ(lines[4].rfind("- System   : ", 0), 0u);
}

TEST_F(ExceptReporter, WithTheLogClosedNothingIsWritten)
{
    LogCloseFile();
    const std::runtime_error e("x");
    TExceptHandler::ReportException(nullptr, &e);
    EXPECT_EQ(ReadFile(FLog), "");
}

namespace {

// Throws from its event handler, as a failing button handler would.
class TThrower : public QObject {
public:
    // User throws a std::exception and User + 1 throws an int, which has no message. Every other
    // event goes to QObject.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::logic_error("handler failed");
        if (e->type() == QEvent::User + 1)
            throw 42;
        return QObject::event(e);
    }
};

// What the last call of Record saw, for the test to check.
QObject* gSender = nullptr;
std::string gMessage;
int gCalls = 0;

void Record(QObject* sender, const std::exception* e)
{
    gSender = sender;
    gMessage = e ? e->what() : "(none)";
    ++gCalls;
}

}  // namespace

TEST(GuiExceptionEvent, CatchesHandsOnAndGoesOn)
{
    QApplication& app = GuiApp();
    TThrower thrower;
    QEvent user(QEvent::User);
    QEvent other(static_cast<QEvent::Type>(QEvent::User + 1));

    TZelApplication::SetOnException(&Record);
    gCalls = 0;
    // The exception is caught, handed to the handler with the receiver, and false is returned. The
    // int thrown next reaches the handler with no exception object, hence "(none)".
    EXPECT_FALSE(TZelApplication::NotifyGuarded(app, &thrower, &user));
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(gSender, &thrower);
    EXPECT_EQ(gMessage, "handler failed");
    EXPECT_FALSE(TZelApplication::NotifyGuarded(app, &thrower, &other));
    EXPECT_EQ(gMessage, "(none)");

    // Without a handler the exception goes on its way.
    TZelApplication::SetOnException(nullptr);
    EXPECT_THROW(TZelApplication::NotifyGuarded(app, &thrower, &user), std::logic_error);
}

namespace {

// The child side of the death test below: a program started with "/l" whose event handler
// fails (reported, and the program goes on) and which then lets an exception escape.
[[noreturn]] void RunFailingProgram(const std::string& log, const std::string& ownFolder)
{
    // This child ran the test's set-up again and made a folder of its own; it works in the
    // parent's folder instead.
    const std::string folder = log.substr(0, log.rfind('/'));
    if (ownFolder != folder)
        std::filesystem::remove_all(ownFolder);
    setenv("TMPDIR", folder.c_str(), 1);
    // Static, because the application keeps argc by reference and the argv pointers for its whole
    // life.
    static int argc = 3;
    static char name[] = "failing";
    static char sw[] = "/l";
    static std::string path = log;
    static char* argv[] = {name, sw, path.data(), nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    LogBookStart(argc, argv);
    TZelApplication app(argc, argv);
    ExceptReporterStart();
    TThrower thrower;
    // The posted event is delivered inside processEvents. Its handler throws, the failure is
    // reported, and the program goes on to write "went on".
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    LogWriteLine("went on");
    // On a thread of its own nothing catches it (the death test's frame would).
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
    // Reached only if the uncaught exception did not end the process.
    std::abort();
}

}  // namespace

TEST_F(ExceptReporter, GuiProgramReportsHandlerFailuresAndUnhandledExceptions)
{
    // The threadsafe style runs the test binary anew, so the child goes through this test and its
    // set-up again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCloseFile();
    const std::string log = Path("program.log");
    // In the parent the variable is unset, so the parent's log path is used. The parent then sets
    // the variable, so the re-run child reads back that same path.
    std::string childLog = log;
    if (const char* inherited = ::getenv("ZEL_TEST_FAILING_LOG"))  // in the death test's child
        childLog = inherited;
    TEnvOverride where("ZEL_TEST_FAILING_LOG", childLog.c_str());
    // The empty pattern accepts any output; only the child's death is checked.
    EXPECT_DEATH(RunFailingProgram(childLog, FDir), "");

    const std::vector<std::string> lines = Lines(ReadFile(log));
    ASSERT_GE(lines.size(), 21u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "start:" + ThisModuleFile());
    // The handler's failure: reported with no known address, and the program went on.
    EXPECT_EQ(lines[2], RULE_LINE);
    EXPECT_EQ(lines[5], "- Message  : handler failed");
    EXPECT_EQ(lines[6], "- Class    : std::logic_error");
    EXPECT_EQ(lines[10], RULE_LINE);
    EXPECT_EQ(lines[11], "went on");
    // The exception nobody caught: reported by the terminate handler with its throw site.
    EXPECT_EQ(lines[12], RULE_LINE);
    EXPECT_EQ(lines[13], "- Exception");
    EXPECT_EQ(lines[15], "- Message  : nobody catches this");
    EXPECT_EQ(lines[16], "- Class    : std::runtime_error");
    EXPECT_EQ(lines[17].rfind("- Address  : ", 0), 0u);
    EXPECT_NE(lines[17], "- Address  : " + std::string(2 * sizeof(void*), '0'));
    EXPECT_EQ(lines[20], RULE_LINE);
}
