/*
 * Encodes command codes as hex texts and writes and reads length-prefixed blocks. Connection
 * errors become false or 0 through the quiet guard, while an oversized block raises before
 * anything is written.
 */
#include "netlib/KORA_CCON_Wire.h"

#include "platform/Guard.h"

#include <cstring>

namespace zel {

std::string CmdToHex(uint32_t code)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    // For 0x12345678 the bytes go lowest first (78, 56, 34, 12), giving "78563412".
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = static_cast<uint8_t>(code >> (8 * i));
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 0x0F];
    }
    return text;
}

bool WriteText(TTcpConnection& connection, std::string_view text, bool flush)
{
    return Guarded(TQuietReport(), false, [&] {
        connection.Write(text, flush);
        return true;
    });
}

bool WriteBlock(TTcpConnection& connection, const void* data, size_t size, bool flush)
{
    if (size > MAX_BLOCK_SIZE)
        throw EBlockTooLarge();
    return Guarded(TQuietReport(), false, [&] {
        // One write, so the length byte and its data never part in the buffer.
        char frame[1 + MAX_BLOCK_SIZE];
        // The size check above keeps size at most 255, so it fits the length byte.
        frame[0] = static_cast<char>(size);
        size_t length = 1;
        if (size > 0 && data) {
            std::memcpy(frame + 1, data, size);
            length += size;
        }
        connection.Write(frame, length, flush);
        return true;
    });
}

size_t ReadBlock(TTcpConnection& connection, void* buffer, size_t capacity)
{
    return Guarded(TQuietReport(), size_t(0), [&]() -> size_t {
        uint8_t length = 0;
        connection.ReadBuffer(&length, 1);
        // A block larger than capacity, or one with no buffer, is skipped by its length, so the
        // next read starts at the following frame.
        if (length <= capacity && buffer) {
            connection.ReadBuffer(buffer, length);
            return length;
        }
        connection.DiscardInput(length);
        return 0;
    });
}

}  // namespace zel
