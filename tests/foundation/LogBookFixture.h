// Test helpers for the log book and the units around it: a private temporary folder that
// the process (and the programs it starts) use as TMPDIR, file helpers, and a bounded run
// of a built program as a child process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zeltest {

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);
bool FileThere(const std::string& path);
std::string RealPath(const std::string& path);

// Sets an environment variable for the scope of the object (unset when value is null).
class TEnvOverride {
public:
    TEnvOverride(const char* name, const char* value);
    ~TEnvOverride();
    TEnvOverride(const TEnvOverride&) = delete;
    TEnvOverride& operator=(const TEnvOverride&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// Runs program with args; the child gets TMPDIR=tmpDir and the offscreen window platform.
// Returns the exit code, or -1 when the child did not end within timeoutMs (it is then
// killed) or ended by a signal.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& tmpDir,
               int timeoutMs = 20000);

// A fresh folder per test, made the process's TMPDIR while the test runs (without
// XDG_RUNTIME_DIR, so the user's run-time folder is zel-UID in it).
class TLogFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return FDir + "/" + name; }
    // The user's private run-time folder (made with mode 0700) and the default log in it.
    std::string UserFolder() const;
    std::string UserLog() const { return UserFolder() + "/LOGBOOK.txt"; }

    std::string FDir;
    std::optional<TEnvOverride> FRuntimeDir;
    std::optional<TEnvOverride> FTmpDir;
    std::optional<TEnvOverride> FTemp;
    std::optional<TEnvOverride> FTmp;
};

}  // namespace zeltest
