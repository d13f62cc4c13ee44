// A named marker of the user's modules ("is a module of the system already running?"): a
// lock file in the user's private run-time folder held with flock. The first holder locks it exclusively and lets the
// others join once it has done its first-module work; every later holder shares it.
#pragma once

#include "platform/Fd.h"

#include <string>

namespace zel {

class TNamedMutex {
public:
    TNamedMutex() = default;
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;
    ~TNamedMutex() { Close(); }

    // Opens or creates the marker NAME in folder (the user's run-time folder when empty).
    // Returns true when another holder already had it, and also when no marker can be had
    // (no folder, or something other than a regular file at the lock file's place). A first holder keeps later ones
    // waiting in their Create until it calls Share (or Close), so its first-module work is done alone.
    bool Create(const std::string& name, const std::string& folder = std::string());
    void Share();
    void Close();

    bool Existed() const { return FExisted; }
    bool Held() const { return FLock.Valid(); }

private:
    TFd FLock;
    TFd FGate;  // held while this holder decides whether it is first, and while it is first
    bool FExisted = false;
};

}  // namespace zel
