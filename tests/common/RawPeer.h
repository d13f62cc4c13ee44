// A plain blocking TCP client for the tests: it writes and reads raw bytes, so a test can
// speak the command channel byte by byte, stall, reset, and see how the other side closes.
#pragma once

#include "platform/Fd.h"

#include <cstddef>
#include <string>

namespace zeltest {

class TRawPeer {
public:
    // receiveBuffer, when not 0, is set before the connect (a peer that reads slowly).
    bool Connect(const std::string& ip, int port, int receiveBuffer = 0);
    // The local port of the last connect, also after the close.
    int LocalPort() const { return FLocalPort; }

    void Send(const std::string& bytes);
    // Sends unit after unit without waiting, until the other side has taken nothing for
    // stallMs or maxBytes have gone; the bytes sent.
    size_t SendUntilStalled(const std::string& unit, int stallMs, size_t maxBytes);

    // Exactly n bytes, or what arrived until the time-out or the close.
    std::string Read(size_t n, int timeoutMs = 3000);
    // Everything until the text has arrived (included), or until the time-out or the close.
    std::string ReadUntil(const std::string& text, int timeoutMs = 3000);
    // Nothing arrives within the time.
    bool Silent(int timeoutMs = 100);

    // True when the other side closed the connection within the time; what it sent before
    // is taken in first. With 0 it only looks, without waiting.
    bool WaitClosed(int timeoutMs = 3000);
    // How the other side closed: 0 in order, else the error (ECONNRESET for a reset); -1
    // while it has not.
    int CloseError() const { return FCloseError; }

    void Close();
    // Closes with a reset.
    void Abort();

private:
    // Takes in what arrives within the time; false when nothing did.
    bool Fill(int timeoutMs);
    zel::TFd FSocket;
    int FLocalPort = 0;
    std::string FPending;
    bool FClosed = false;
    int FCloseError = -1;
};

}  // namespace zeltest
