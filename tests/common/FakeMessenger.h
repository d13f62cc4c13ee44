// A stand-in for the messenger program: a script that records its arguments (one a line)
// and its standard input beside itself, then runs the body it was made with.
#pragma once

#include "tests/common/TestFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace zeltest {

class TFakeMessenger {
public:
    explicit TFakeMessenger(const std::string& body) : FDir("zel-messenger"), FPath(FDir / "messenger")
    {
        WriteFile(FPath,
                  "#!/bin/sh\n"
                  "d=$(dirname \"$0\")\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
                  "cat > \"$d/stdin\"\n"
                      + body + "\n");
        ::chmod(FPath.c_str(), 0755);
    }
    const std::string& Path() const { return FPath; }
    // Whether it was started at all.
    bool Ran() const { return std::filesystem::exists(FDir / "args"); }
    std::string Args() const { return ReadFile(FDir / "args"); }
    std::string Input() const { return ReadFile(FDir / "stdin"); }

private:
    TTempDir FDir;
    std::string FPath;
};

}  // namespace zeltest
