// The command channel's wire format: the command codes' eight-digit command texts, and the
// text, block and echo writers and the block reader that both ends use.
#pragma once

#include "include/KoraCommands.h"
#include "platform/TcpConnection.h"
#include "platform/TcpServer.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel {

// A block holds at most this many data bytes behind its length byte.
constexpr size_t MAX_BLOCK_SIZE = 255;
// The write buffer of every command-channel connection sends past this many bytes.
constexpr size_t WRITE_BUFFER_THRESHOLD = 255;

// The greeting's first line, without its line end.
constexpr const char* GREETING_TEXT = "Welcome to the ZEL";

// Raised by WriteBlock for a block that cannot be sent; nothing has been written then.
class EBlockTooLarge : public std::length_error {
public:
    EBlockTooLarge() : std::length_error("Not more than 255 bytes at once possible!") {}
};

// The code's four bytes, lowest first, as two upper-case hex digits each.
std::string CmdToHex(uint32_t code);
// The code line: the command text and CR LF.
inline std::string CmdLine(uint32_t code)
{
    return CmdToHex(code) + "\r\n";
}

// Append text (no terminator) to the write buffer, sending it when flush is true. False
// when the connection failed; its errors are not passed on.
bool WriteText(TTcpConnection& connection, std::string_view text, bool flush);
// Append a block (length byte, then the data when size > 0 and data is present). Raises
// EBlockTooLarge for a size above 255 before anything is written; false when the
// connection failed.
bool WriteBlock(TTcpConnection& connection, const void* data, size_t size, bool flush);
// Read one block into buffer: its size, or 0 when it does not fit (what has arrived of it
// is dropped) or the connection failed or timed out.
size_t ReadBlock(TTcpConnection& connection, void* buffer, size_t capacity);

// The same on the connection of a server's peer thread.
inline bool WriteText(TTcpPeerThread& peer, std::string_view text, bool flush)
{
    return WriteText(peer.Connection(), text, flush);
}
inline bool WriteBlock(TTcpPeerThread& peer, const void* data, size_t size, bool flush)
{
    return WriteBlock(peer.Connection(), data, size, flush);
}
inline size_t ReadBlock(TTcpPeerThread& peer, void* buffer, size_t capacity)
{
    return ReadBlock(peer.Connection(), buffer, capacity);
}

}  // namespace zel
