// An owned file descriptor (sockets, eventfd, timerfd, files).
#pragma once

#include <unistd.h>

#include <utility>

namespace zel {

// Owns one descriptor, -1 meaning none. Copying is deleted and a move leaves the source at -1, so
// exactly one object closes a descriptor. Reset closes the held descriptor before taking another,
// Release hands it over unclosed, and self-move assignment changes nothing.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& o) noexcept : FFd(std::exchange(o.FFd, -1)) {}
    TFd& operator=(TFd&& o) noexcept
    {
        if (this != &o) {
            Reset();
            FFd = std::exchange(o.FFd, -1);
        }
        return *this;
    }
    ~TFd() { Reset(); }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release() { return std::exchange(FFd, -1); }
    void Reset(int fd = -1)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }

private:
    int FFd = -1;
};

}  // namespace zel
