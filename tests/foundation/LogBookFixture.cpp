/*
 * Gives the log book tests a fresh folder per test that serves as TMPDIR, small file and
 * environment helpers, and a bounded run of a built program as a child. SetUp makes the folder
 * with mkdtemp and installs TEnvOverride objects that set TMPDIR to it and unset TEMP, TMP and
 * XDG_RUNTIME_DIR. TearDown drops them, which puts the old values back, and then removes the
 * folder. RunProgram copies this process's environment with its own TMPDIR and window platform
 * swapped in, and polls the child until it ends or its deadline passes.
 */
#include "tests/foundation/LogBookFixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace zeltest {

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool FileThere(const std::string& path)
{
    // access follows links, so a dangling link counts as absent.
    return ::access(path.c_str(), F_OK) == 0;
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    // When realpath fails, for a missing file for instance, the path comes back unchanged.
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

TEnvOverride::TEnvOverride(const char* name, const char* value) : FName(name)
{
    // The old value is saved before it is overwritten, so the destructor can put it back; a
    // variable that was unset before is unset again.
    if (const char* old = ::getenv(name))
        FOld = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

TEnvOverride::~TEnvOverride()
{
    if (FOld)
        ::setenv(FName.c_str(), FOld->c_str(), 1);
    else
        ::unsetenv(FName.c_str());
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& tmpDir,
               int timeoutMs)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmpDir);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    // envp and argv point into env and argStore, which are not changed after this, so the pointers
    // stay valid through posix_spawn.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    // The server program runs until it is closed: after 3 s it is asked to (SIGTERM, once
    // a second), and stopped when it has not ended by the deadline.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    auto nextAsk = start + std::chrono::seconds(3);
    int status = 0;
    // The child is polled every 10 ms. With the default 20000 ms it gets SIGTERM at 3 s, again at
    // 4 s and so on, and SIGKILL once 20 s have passed.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        if (now > nextAsk) {
            ::kill(pid, SIGTERM);
            nextAsk = now + std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal, SIGTERM included, gives -1, as a timeout or a failed spawn does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TLogFolderTest::SetUp()
{
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zel-logbook-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // %temp% falls back to TMPDIR only while TEMP and TMP are not set.
    FTmpDir.emplace("TMPDIR", FDir.c_str());
    FTemp.emplace("TEMP", nullptr);
    FTmp.emplace("TMP", nullptr);
    FRuntimeDir.emplace("XDG_RUNTIME_DIR", nullptr);
}

std::string TLogFolderTest::UserFolder() const
{
    const std::string folder = Path("zel-" + std::to_string(::geteuid()));
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

void TLogFolderTest::TearDown()
{
    FRuntimeDir.reset();
    FTmp.reset();
    FTemp.reset();
    FTmpDir.reset();
    std::error_code ec;
    // The error code keeps remove_all from throwing during teardown.
    std::filesystem::remove_all(FDir, ec);
}

}  // namespace zeltest
