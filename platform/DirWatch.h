// Watches one folder for changes of names (inotify): of files in the folder itself, and of
// folders anywhere in its subtree. Used by one thread at a time.
#pragma once

#include "platform/Fd.h"

#include <string>
#include <unordered_map>

namespace zel {

class TDirWatch {
public:
    enum TChange : unsigned {
        chFileName = 1,  // a file in the folder was created, deleted or renamed
        chDirName = 2,   // a folder in the subtree was created, deleted or renamed
    };
    enum class TResult { Changed, Cancelled, Failed };

    // False (errno set) when the folder cannot be watched.
    bool Open(const std::string& path);
    // Waits without a time limit until names change (changes gets the kinds seen), the
    // cancel descriptor becomes readable, or the watch fails (the folder itself went away).
    // Changes of file contents are not reported.
    TResult Wait(int cancelFd, unsigned& changes);

private:
    void WatchSubfolders(const std::string& dir);
    bool Watch(const std::string& dir);
    unsigned ReadEvents();

    TFd FInotify;
    int FTop = -1;
    bool FFailed = false;
    std::unordered_map<int, std::string> FDirs;  // watch descriptor -> folder
};

}  // namespace zel
