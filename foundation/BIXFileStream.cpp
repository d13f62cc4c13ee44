/*
 * Writes and reads the fields of binary files as little-endian integers and zero-terminated texts
 * with a length in front, over any IZelStream. Writers go through WriteAll, which turns a short
 * write into EStreamError, and readers through ReadUpTo, which loops over partial reads.
 * TMemoryStream keeps its bytes in a string with its own position, and TFileStream wraps a
 * descriptor whose position the system keeps.
 */
#include "foundation/BIXFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zel {

namespace {

void WriteAll(IZelStream* stream, const void* data, size_t count)
{
    // The stream takes at most an int32 count per call, so larger blocks are refused rather than
    // truncated.
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EStreamError("Stream write error");
    const int32_t n = static_cast<int32_t>(count);
    if (!stream || stream->Write(data, n) != n)
        throw EStreamError("Stream write error");
}

// Reads until count bytes came or the stream ends; the number that came.
int32_t ReadUpTo(IZelStream* stream, void* data, int32_t count)
{
    if (!stream)
        throw EStreamError("Stream read error");
    auto* out = static_cast<char*>(data);
    int32_t done = 0;
    // A stream may return fewer bytes than asked, so it is called again until the count is met or
    // 0 marks the end.
    while (done < count) {
        const int32_t n = stream->Read(out + done, count - done);
        if (n < 0)
            throw EStreamError("Stream read error");
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

template <class T>
void PutLittleEndian(unsigned char* out, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
}

template <class T>
bool ReadLittleEndian(IZelStream* stream, T& value)
{
    // Zeroed first so a short read leaves the missing high bytes 0: only 01 02 arriving still
    // yields 513, with false.
    unsigned char bytes[sizeof(T)] = {};
    const bool whole = ReadUpTo(stream, bytes, sizeof(T)) == static_cast<int32_t>(sizeof(T));
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    value = static_cast<T>(v);
    return whole;
}

}  // namespace

void WriteStreamInt(IZelStream* stream, int32_t value)
{
    WriteStreamCardinal(stream, static_cast<uint32_t>(value));
}

void WriteStreamCardinal(IZelStream* stream, uint32_t value)
{
    unsigned char bytes[4];
    PutLittleEndian(bytes, value);
    WriteAll(stream, bytes, sizeof bytes);
}

void WriteStreamInt64(IZelStream* stream, int64_t value)
{
    unsigned char bytes[8];
    PutLittleEndian(bytes, static_cast<uint64_t>(value));
    WriteAll(stream, bytes, sizeof bytes);
}

void WriteStreamString(IZelStream* stream, std::string_view text, bool omitLength)
{
    // At or above the int32 maximum, the length with its zero would not fit the 4-byte field.
    if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EStreamError("Stream write error");
    std::string buffer(text);
    buffer.push_back('\0');
    // "abc" gives the length 4 and then a, b, c and a zero: 8 bytes, or 4 with omitLength.
    if (!omitLength)
        WriteStreamInt(stream, static_cast<int32_t>(buffer.size()));
    WriteAll(stream, buffer.data(), buffer.size());
}

void WriteStreamPChar(IZelStream* stream, const char* text)
{
    if (!text) {
        // Null writes only the length 0; an empty text writes length 1 and its zero, so a reader
        // can tell them apart.
        WriteStreamCardinal(stream, 0);
        return;
    }
    const size_t length = std::strlen(text) + 1;
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EStreamError("Stream write error");
    WriteStreamCardinal(stream, static_cast<uint32_t>(length));
    WriteAll(stream, text, length);
}

bool ReadStreamInt(IZelStream* stream, int32_t& value)
{
    return ReadLittleEndian(stream, value);
}

void ReadStreamCardinal(IZelStream* stream, uint32_t& value)
{
    ReadLittleEndian(stream, value);
}

void ReadStreamInt64(IZelStream* stream, int64_t& value)
{
    ReadLittleEndian(stream, value);
}

bool ReadStreamString(IZelStream* stream, std::string& text, int32_t fixedLength)
{
    text.clear();
    int64_t length = 0;
    // A fixed length has no length field: fixedLength 3 reads 4 bytes, the last one its zero.
    if (fixedLength >= 1) {
        length = static_cast<int64_t>(fixedLength) + 1;
    } else {
        int32_t stored = 0;
        if (!ReadStreamInt(stream, stored))
            return false;
        length = stored;
    }
    if (length > MaxStreamStringLength)
        throw EStreamError("Stream read fault, string is longer than " + std::to_string(MaxStreamStringLength));
    // A stored length of 0 or below reads no bytes and gives the empty text.
    if (length <= 0)
        return true;
    // The length is bounded above, so this buffer never takes a size the stream made up.
    std::string buffer(static_cast<size_t>(length), '\0');
    if (ReadUpTo(stream, buffer.data(), static_cast<int32_t>(length)) < length)
        return false;
    // Drops the last byte, which the writer made the zero, without looking at it: stored 4 with
    // abc and a zero gives abc.
    buffer.pop_back();
    text = std::move(buffer);
    return true;
}

// --- TMemoryStream ---

ComPtr<TMemoryStream> TMemoryStream::Create(std::string bytes)
{
    return ComPtr<TMemoryStream>(new TMemoryStream(std::move(bytes)));
}

int32_t TMemoryStream::Read(void* buffer, int32_t count)
{
    // A position at or past the end, which SetPosition allows, reads nothing.
    if (count <= 0 || FPosition >= GetSize())
        return 0;
    const int64_t n = std::min<int64_t>(count, GetSize() - FPosition);
    std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    const size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
    // Writing past the end fills the gap with zeros: size 2, position 5 and 3 bytes make the size
    // 8.
    if (end > FBytes.size())
        FBytes.resize(end, '\0');
    std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = static_cast<int64_t>(end);
    return count;
}

HRESULT TMemoryStream::SetPosition(int64_t position)
{
    if (position < 0)
        return E_INVALIDARG;
    FPosition = position;
    return S_OK;
}

// --- TFileStream ---

ComPtr<TFileStream> TFileStream::Open(const std::string& path, TMode mode)
{
    const int flags = mode == fmCreate ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    // Without O_NONBLOCK, opening a named pipe would wait for its other end.
    TFd fd(::open(path.c_str(), flags | O_NONBLOCK, 0666));
    if (!fd.Valid())
        return {};
    return FromFd(std::move(fd));
}

ComPtr<TFileStream> TFileStream::FromFd(TFd fd)
{
    return ComPtr<TFileStream>(new TFileStream(std::move(fd)));
}

int32_t TFileStream::Read(void* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(FFd.Get(), buffer, static_cast<size_t>(count));
        // A read broken by a signal is retried; any other error gives -1, and the end of file
        // gives 0.
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : static_cast<int32_t>(n);
    }
}

int32_t TFileStream::Write(const void* buffer, int32_t count)
{
    const char* data = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FFd.Get(), data + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Some bytes written then an error gives that count, which WriteAll reports as a failure;
        // none gives -1. A count of 0 or below returns 0.
        if (n <= 0)
            return done > 0 ? done : -1;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t TFileStream::GetPosition()
{
    return ::lseek(FFd.Get(), 0, SEEK_CUR);
}

HRESULT TFileStream::SetPosition(int64_t position)
{
    return ::lseek(FFd.Get(), position, SEEK_SET) < 0 ? E_FAIL : S_OK;
}

int64_t TFileStream::GetSize()
{
    struct stat st {};
    return ::fstat(FFd.Get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool TFileStream::Sync()
{
    return FFd.Valid() && ::fsync(FFd.Get()) == 0;
}

bool TFileStream::Close()
{
    if (!FFd.Valid())
        return true;
    return ::close(FFd.Release()) == 0;
}

}  // namespace zel
