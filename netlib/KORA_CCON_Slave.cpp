#include "netlib/KORA_CCON_Slave.h"

#include "netlib/KORA_CCON_Wire.h"
#include "platform/Guard.h"
#include "platform/Pump.h"

#include <mutex>

namespace zel {

namespace {

uint64_t LittleEndian(const std::string& data, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    return value;
}

bool IsLoginCode(uint32_t code)
{
    return code >= cmdLoginUser && code <= cmdLoginAppID;
}

}  // namespace

void WaitPumping(uint32_t ms)
{
    SleepPumping(ms);
}

TVANT_TSlave::TVANT_TSlave()
{
    SetReadTimeout(READ_TIMEOUT_MS);
    OpenWriteBuffer(WRITE_BUFFER_THRESHOLD);
    OnConnected = [this] { ConnectedNotice.store(true); };
    OnDisconnected = [this] { DisconnectedNotice.store(true); };
}

TVANT_TSlave::~TVANT_TSlave()
{
    std::lock_guard lock(FEngineLock);
    FCache.Clear();
    // A connection that has failed cannot send what was left for it.
    GuardedVoid(TQuietReport(), [&] { CloseWriteBuffer(); });
    OnDisconnected = nullptr;
    Close();
}

void TVANT_TSlave::Connect(uint32_t timeoutMs)
{
    std::lock_guard lock(FEngineLock);
    TTcpClient::Connect(timeoutMs);
}

void TVANT_TSlave::Disconnect()
{
    TTcpClient::Disconnect();
    std::lock_guard lock(FEngineLock);
    Close();
}

void TVANT_TSlave::ClearCache()
{
    std::lock_guard lock(FEngineLock);
    FCache.Clear();
}

bool TVANT_TSlave::SendAndWaitForEcho(const std::string& command, bool buffered, const std::string* block,
                                      std::string& received)
{
    const std::string line = command + "\r\n";
    for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
        if (!buffered) {
            WriteDirect(line);
        } else if (!WriteText(*this, line, !block)
                   || (block && !WriteBlock(*this, block->c_str(), block->size() + 1, true))) {
            throw ETcpClosed("Not Connected");
        }
        WaitPumping(ATTEMPT_PAUSE_MS);
        received += ReadAvailable();
        if (received.find(command) != std::string::npos)
            return true;
    }
    return false;
}

namespace {

// The data size an answer must have, or -1 when the code's answer is not checked.
int RequiredSize(uint32_t code)
{
    switch (code) {
    case cmdGetProtocolVersion: return 8;
    case cmdGetLifepingCycle: return 4;
    case cmdProbeCached: return 1;
    default: return -1;
    }
}

// Decodes the answer data of a code into result; false when its size is not the code's.
bool DecodeAnswer(uint32_t code, const std::string& data, TCmdResult& result)
{
    const int required = RequiredSize(code);
    if (required >= 0 && data.size() != static_cast<size_t>(required))
        return false;
    switch (code) {
    case cmdGetProtocolVersion:
        result.Kind = 4;
        result.Value64 = static_cast<int64_t>(LittleEndian(data, 8));
        break;
    case cmdGetLifepingCycle:
        result.Kind = 2;
        result.Value = static_cast<uint32_t>(LittleEndian(data, 4));
        break;
    case cmdProbeCached:
        result.Kind = 1;
        result.Value = static_cast<uint8_t>(data[0]);
        break;
    default: break;
    }
    return true;
}

}  // namespace

TCmdResult TVANT_TSlave::Request(uint32_t code)
{
    std::lock_guard lock(FEngineLock);
    TCmdResult result;
    const std::string command = CmdToHex(code);
    std::string received;
    bool fromCache = false;
    try {
        std::string cached;
        if (FCache.Lookup(code, cached) == TCmdCache::TLookup::Valid) {
            received = cached.substr(0, cached.empty() ? 0 : cached.size() - 1);
            fromCache = true;
        } else {
            if (!HasBinding())
                return result;
            // The query line goes out on its own, past the write buffer.
            if (!SendAndWaitForEcho(command, false, nullptr, received))
                return result;
        }

        // The block starts right after the first echo; complete it from the connection.
        const size_t at = received.find(command);
        const size_t lengthAt = (at == std::string::npos ? received.size() : at) + command.size();
        // A frame of the wrong size fails the request; a cached one also empties the cache.
        auto sizeFailure = [&] {
            if (fromCache)
                FCache.Clear();
            return result;
        };
        if (at == std::string::npos)
            return sizeFailure();
        if (lengthAt >= received.size()) {
            if (fromCache)
                return sizeFailure();
            char length;
            ReadBuffer(&length, 1);
            received += length;
        }
        const size_t length = static_cast<uint8_t>(received[lengthAt]);
        const size_t have = received.size() - lengthAt - 1;
        if (have < length) {
            if (fromCache)
                return sizeFailure();
            std::string rest(length - have, '\0');
            ReadBuffer(rest.data(), rest.size());
            received += rest;
        }
        // The frame ends after its length byte's count of data bytes. What came behind it is
        // a late answer to a resent copy of this query (the server answers every copy); a
        // cached frame carries nothing behind it.
        if (fromCache && have > length)
            return sizeFailure();
        if (!DecodeAnswer(code, received.substr(lengthAt + 1, length), result))
            return sizeFailure();
        result.Ok = true;
        if (!fromCache && (code & cmdfCacheable))
            FCache.Store(code, received.substr(at, command.size() + 1 + length) + '\0');
    } catch (const std::exception&) {
        // The connection closed or failed, or a frame could not be completed in time.
        result.Ok = false;
        result.Failed = true;
    }
    return result;
}

bool TVANT_TSlave::SendCommandText(uint32_t code, const std::string& text)
{
    if (!HasBinding())
        return false;
    std::lock_guard lock(FEngineLock);
    const bool login = IsLoginCode(code);
    // An oversized login text is refused before its line is buffered, so no line ever goes
    // out without its block.
    if (login && text.size() + 1 > MAX_BLOCK_SIZE)
        return false;
    std::string received;
    return Guarded(TQuietReport(), false,
                   [&] { return SendAndWaitForEcho(CmdToHex(code), true, login ? &text : nullptr, received); });
}

}  // namespace zel
