#include "tests/netlib/NetTestKit.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zeltest {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

int CountEntries(const char* path)
{
    DIR* dir = opendir(path);
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

int OpenFdCount(int pid)
{
    return CountEntries(pid ? ("/proc/" + std::to_string(pid) + "/fd").c_str() : "/proc/self/fd");
}

int64_t ProcessCpuMs(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are the 12th
    // and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    int64_t ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12)
            ticks += std::stoll(field);
    }
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

int ThreadCount()
{
    return CountEntries("/proc/self/task");
}

TRawPeer::~TRawPeer()
{
    Close();
}

void TRawPeer::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

void TRawPeer::Abort()
{
    if (FFd >= 0) {
        linger hard{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    Close();
}

bool TRawPeer::Connect(const std::string& ip, int port, int receiveBuffer)
{
    Close();
    FPending.clear();
    FClosed = false;
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
    const int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ::connect(FFd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

int TRawPeer::LocalPort() const
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
}

void TRawPeer::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

size_t TRawPeer::SendUntilStalled(const std::string& unit, int stallMs, size_t maxBytes)
{
    size_t sent = 0;
    size_t offset = 0;
    while (sent < maxBytes) {
        const ssize_t n = ::send(FFd, unit.data() + offset, unit.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            offset = (offset + static_cast<size_t>(n)) % unit.size();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{FFd, POLLOUT, 0};
            if (::poll(&p, 1, stallMs) == 0)
                break;
            continue;
        }
        break;
    }
    return sent;
}

bool TRawPeer::Fill(int timeoutMs)
{
    if (FClosed || FFd < 0)
        return false;
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        FClosed = true;
        return false;
    }
    FPending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string TRawPeer::Read(size_t n, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (FPending.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (!Fill(static_cast<int>(left.count())) && FClosed))
            break;
    }
    const size_t take = std::min(n, FPending.size());
    std::string result = FPending.substr(0, take);
    FPending.erase(0, take);
    return result;
}

std::string TRawPeer::ReadUntil(const std::string& text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t at = FPending.find(text);
        if (at != std::string::npos) {
            std::string result = FPending.substr(0, at + text.size());
            FPending.erase(0, at + text.size());
            return result;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (!Fill(static_cast<int>(left.count())) && FClosed)) {
            std::string result;
            result.swap(FPending);
            return result;
        }
    }
}

std::string TRawPeer::ReadLine(int timeoutMs)
{
    return ReadUntil("\r\n", timeoutMs);
}

bool TRawPeer::WaitClosed(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!FClosed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        Fill(static_cast<int>(left.count()));
    }
    return true;
}

bool TRawPeer::Silent(int timeoutMs)
{
    const size_t before = FPending.size();
    Fill(timeoutMs);
    return FPending.size() == before && !FClosed;
}

std::string AcceptedGreeting()
{
    return "Welcome to the ZEL\r\n01000000\r\n";
}

HRESULT TRecordingSink::QueryInterface(const IID& riid, void** object)
{
    if (riid == IUnknown::iid || riid == IKORAEvent::iid) {
        *object = static_cast<IKORAEvent*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Out of line: inlined into a test, the self-deletion of a secondary base trips a false
// free-nonheap-object warning of the sanitizer builds.
uint32_t TRecordingSink::AddRef()
{
    return DoAddRef();
}

uint32_t TRecordingSink::Release()
{
    return DoRelease();
}

void TRecordingSink::ClientListChanged(const char16_t* list)
{
    std::lock_guard lock(FLock);
    FLists.push_back(zel::WideToStr(list));
}

void TRecordingSink::LogMessage(int32_t kind, const char16_t* text)
{
    std::lock_guard lock(FLock);
    FLogs.push_back(TLog{kind, zel::WideToStr(text)});
}

void TRecordingSink::ConnectRequest(const char16_t* text, bool* accept)
{
    {
        std::lock_guard lock(FLock);
        FWords.push_back(zel::WideToStr(text));
    }
    if (accept && !Accept.load())
        *accept = false;
}

void TRecordingSink::PeerConnected(const char16_t* text)
{
    std::lock_guard lock(FLock);
    FWords.push_back(zel::WideToStr(text));
}

void TRecordingSink::PeerDisconnected()
{
    std::lock_guard lock(FLock);
    ++FDisconnects;
}

std::vector<TRecordingSink::TLog> TRecordingSink::Logs() const
{
    std::lock_guard lock(FLock);
    return FLogs;
}

bool TRecordingSink::HasLog(int32_t kind, const std::string& text) const
{
    std::lock_guard lock(FLock);
    for (const TLog& log : FLogs) {
        if (log.Kind == kind && log.Text == text)
            return true;
    }
    return false;
}

bool TRecordingSink::WaitLog(int32_t kind, const std::string& text, int timeoutMs) const
{
    return WaitUntil([&] { return HasLog(kind, text); }, timeoutMs);
}

std::vector<std::string> TRecordingSink::Lists() const
{
    std::lock_guard lock(FLock);
    return FLists;
}

std::string TRecordingSink::LastList() const
{
    std::lock_guard lock(FLock);
    return FLists.empty() ? std::string() : FLists.back();
}

int TRecordingSink::ListCount() const
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FLists.size());
}

std::vector<std::string> TRecordingSink::Words() const
{
    std::lock_guard lock(FLock);
    return FWords;
}

int TRecordingSink::Disconnects() const
{
    std::lock_guard lock(FLock);
    return FDisconnects;
}

void TRecordingSink::ClearRecords()
{
    std::lock_guard lock(FLock);
    FLogs.clear();
    FLists.clear();
    FWords.clear();
    FDisconnects = 0;
}

// Takes the next whole command line from what a test peer received: the line without CR LF,
// with the block that follows a login line. False while the line or its block is incomplete.
bool TakeCommandLine(std::string& pending, std::string& line)
{
    const size_t lf = pending.find("\r\n");
    if (lf == std::string::npos)
        return false;
    std::string candidate = pending.substr(0, lf);
    size_t used = lf + 2;
    // Login lines carry a block: its length byte and data.
    if (candidate == "01000004" || candidate == "02000004" || candidate == "03000004") {
        if (pending.size() < used + 1 || pending.size() < used + 1 + static_cast<uint8_t>(pending[used]))
            return false;
        used += 1 + static_cast<uint8_t>(pending[used]);
    }
    pending.erase(0, used);
    line = std::move(candidate);
    return true;
}

int ListenOnLoopback(int& port)
{
    port = 0;
    return ListenOn("127.0.0.1", port);
}

int ListenOn(const std::string& ip, int& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &sin.sin_addr);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(listener, 4);
    socklen_t len = sizeof sin;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
    return listener;
}

TScriptedServer::TScriptedServer(TScript script) : FScript(std::move(script))
{
    FListen = ListenOnLoopback(FPort);
    FThread = std::thread([this] { Run(); });
}

TScriptedServer::~TScriptedServer()
{
    FStop.store(true);
    ::shutdown(FListen, SHUT_RDWR);
    CloseClient();
    FThread.join();
    ::close(FListen);
}

void TScriptedServer::CloseClient()
{
    const int fd = FClient.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

std::vector<std::string> TScriptedServer::Lines() const
{
    std::lock_guard lock(FLock);
    return FLines;
}

std::string TScriptedServer::Received() const
{
    std::lock_guard lock(FLock);
    return FReceived;
}

void TScriptedServer::Run()
{
    pollfd p{FListen, POLLIN, 0};
    while (!FStop.load() && ::poll(&p, 1, 50) == 0) {
    }
    if (FStop.load())
        return;
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    FClient.store(fd);
    std::string pending;
    int count = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        {
            std::lock_guard lock(FLock);
            FReceived.append(buffer, static_cast<size_t>(n));
        }
        std::string line;
        while (TakeCommandLine(pending, line)) {
            {
                std::lock_guard lock(FLock);
                FLines.push_back(line);
            }
            std::string answer = FScript(line, ++count);
            for (size_t pause; (pause = answer.find(SCRIPT_PAUSE)) != std::string::npos;) {
                ::send(fd, answer.data(), pause, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                answer.erase(0, pause + SCRIPT_PAUSE.size());
            }
            if (!answer.empty())
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
    FClient.store(-1);
    ::close(fd);
}

}  // namespace zeltest
