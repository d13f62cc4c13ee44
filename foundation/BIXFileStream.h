// Stream field functions: the little-endian integers and length-prefixed texts that the
// system's binary files are built of, and the file- and memory-backed streams they use.
#pragma once

#include "platform/ComBase.h"
#include "platform/Fd.h"

#include "include/ZelStream.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel {

// A fault of a stream or of a field read from it. The text of a too long text field is
// "Stream read fault, string is longer than 65535".
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest length field a reader accepts (a text of 65534 characters and its zero).
constexpr int32_t MaxStreamStringLength = 65535;

// Writers raise EStreamError when the stream takes fewer bytes than given.
void WriteStreamInt(IZelStream* stream, int32_t value);
void WriteStreamCardinal(IZelStream* stream, uint32_t value);
void WriteStreamInt64(IZelStream* stream, int64_t value);
// The text with its length (characters + 1), then its bytes and a zero; without the
// length when omitLength is set.
void WriteStreamString(IZelStream* stream, std::string_view text, bool omitLength);
// A zero-terminated text with its length, or the absent text (the integer 0) for null.
void WriteStreamPChar(IZelStream* stream, const char* text);

// Readers take the bytes as they come; a short read leaves the missing bytes 0.
bool ReadStreamInt(IZelStream* stream, int32_t& value);  // true when all 4 bytes came
void ReadStreamCardinal(IZelStream* stream, uint32_t& value);
void ReadStreamInt64(IZelStream* stream, int64_t& value);
// A text with length (fixedLength <= 0) or of fixedLength characters and its zero. A
// field that ends early gives the empty text and the answer false; a length above
// MaxStreamStringLength raises EStreamError and reads nothing more.
bool ReadStreamString(IZelStream* stream, std::string& text, int32_t fixedLength);

// A stream over bytes in memory; it grows as it is written.
class TMemoryStream final : public TComObject<IZelStream> {
public:
    static ComPtr<TMemoryStream> Create(std::string bytes = {});

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t GetPosition() override { return FPosition; }
    HRESULT SetPosition(int64_t position) override;
    int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()); }

    const std::string& Bytes() const { return FBytes; }

private:
    explicit TMemoryStream(std::string bytes) : FBytes(std::move(bytes)) {}

    std::string FBytes;
    int64_t FPosition = 0;
};

// A stream over an open file.
class TFileStream final : public TComObject<IZelStream> {
public:
    enum TMode { fmOpenRead, fmCreate };
    // Opens a file for reading, or creates (truncates) it for writing; null on failure
    // with errno telling why.
    static ComPtr<TFileStream> Open(const std::string& path, TMode mode);
    static ComPtr<TFileStream> FromFd(TFd fd);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t GetPosition() override;
    HRESULT SetPosition(int64_t position) override;
    int64_t GetSize() override;

    // Forces the written bytes to the disk; false when that fails.
    bool Sync();
    // Closes the file now; false when the close reports an error of a late write.
    bool Close();

private:
    explicit TFileStream(TFd fd) : FFd(std::move(fd)) {}

    TFd FFd;
};

}  // namespace zel
