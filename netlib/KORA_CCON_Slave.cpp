#include "netlib/KORA_CCON_Slave.h"

#include "netlib/KORA_CCON_Wire.h"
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

TVANT_TSlave::TVANT_TSlave(TVANT* owner) : FOwner(owner)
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
    try {
        CloseWriteBuffer();
    } catch (const std::exception&) {
    }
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

const TCmdResult& TVANT_TSlave::Request(uint32_t code)
{
    std::lock_guard lock(FEngineLock);
    FResult = TCmdResult{};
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
                return FResult;
            // The query line goes out on its own, past the write buffer.
            if (!SendAndWaitForEcho(command, false, nullptr, received))
                return FResult;
        }

        // The block starts right after the first echo; complete it from the connection.
        const size_t at = received.find(command);
        const size_t lengthAt = (at == std::string::npos ? received.size() : at) + command.size();
        // A frame of the wrong size fails the request; a cached one also empties the cache.
        auto sizeFailure = [&]() -> const TCmdResult& {
            if (fromCache)
                FCache.Clear();
            return FResult;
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
        const std::string data = received.substr(lengthAt + 1);

        switch (code) {
        case cmdGetProtocolVersion:
            if (data.size() != 8)
                return sizeFailure();
            FResult.Kind = 4;
            FResult.Value64 = static_cast<int64_t>(LittleEndian(data, 8));
            break;
        case cmdGetLifepingCycle:
            if (data.size() != 4)
                return sizeFailure();
            FResult.Kind = 2;
            FResult.Value = static_cast<uint32_t>(LittleEndian(data, 4));
            break;
        case cmdProbeCached:
            if (data.size() != 1)
                return sizeFailure();
            FResult.Kind = 1;
            FResult.Value = static_cast<uint8_t>(data[0]);
            break;
        default: break;
        }
        FResult.Ok = true;
        if (!fromCache && (code & cmdfCacheable))
            FCache.Store(code, received.substr(at, command.size() + 1 + length) + '\0');
    } catch (const std::exception&) {
        // The connection closed or failed, or a frame could not be completed in time.
        FResult.Ok = false;
        FResult.Failed = true;
    }
    return FResult;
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
    try {
        return SendAndWaitForEcho(CmdToHex(code), true, login ? &text : nullptr, received);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zel
