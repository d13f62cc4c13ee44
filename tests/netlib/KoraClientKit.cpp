#include "tests/netlib/KoraClientKit.h"

#include "netlib/uARP.h"
#include "platform/WideString.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zeltest {

TKoraLibrary& Kora()
{
    static TKoraLibrary library(std::string(ZEL_BIN_DIR) + "/" + KORA_LIBRARY_NAME);
    return library;
}

zel::ComPtr<IVantClient> NewClient()
{
    IVantClient* client = nullptr;
    Kora().ClientItf(&client);
    return zel::ComPtr<IVantClient>::Attach(client);
}

std::string LoginUser()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : std::string();
}

std::string OutText(const std::function<void(BSTR*)>& get)
{
    zel::TBStr text;
    get(text.Put());
    return text.Str();
}

void TLogSink::LogMessage(int32_t kind, const char16_t* text)
{
    std::lock_guard lock(FLock);
    FLogs.push_back(TLog{kind, zel::WideToStr(text)});
}

std::vector<TLogSink::TLog> TLogSink::Logs() const
{
    std::lock_guard lock(FLock);
    return FLogs;
}

bool TLogSink::HasLog(int32_t kind, const std::string& text) const
{
    std::lock_guard lock(FLock);
    for (const TLog& log : FLogs) {
        if (log.Kind == kind && log.Text == text)
            return true;
    }
    return false;
}

void TLogSink::ClearRecords()
{
    std::lock_guard lock(FLock);
    FLogs.clear();
}

void KoraClientFixture::SetUp()
{
    Network();
    ASSERT_TRUE(Kora().Loaded());
    Sink = zel::ComPtr<TLogSink>(new TLogSink);
    Client = NewClient();
    ASSERT_TRUE(Client);
    Client->SetEventSink(Sink.Get());
}

void KoraClientFixture::TearDown()
{
    if (Client)
        Client->SetEventSink(nullptr);
    Client.Reset();
}

std::unique_ptr<THostProcess> StartServerHost(const std::vector<std::string>& extra, const TNetNamespace* ns)
{
    std::vector<std::string> args{"--bind", kPeerIP, "--port", std::to_string(kKoraPort), "--cycle", "10000"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto host =
        std::make_unique<THostProcess>(std::string(ZEL_BIN_DIR) + "/kora_server_host", args, ns ? ns : Network().Peer);
    // The start looks for another server first, which takes a discovery time-out.
    const int state = host->WaitPrefix("STATE ", 15000);
    EXPECT_EQ(host->Line(state), "STATE 0");
    return host;
}

TGreetingServer::TGreetingServer(std::string greeting, TAnswer answer, const std::string& ip, int port)
    : FGreeting(std::move(greeting)), FAnswer(std::move(answer)), FPort(port)
{
    FListen = ListenOn(ip, FPort);
    FThread = std::thread([this] { Run(); });
}

TGreetingServer::~TGreetingServer()
{
    FStop.store(true);
    FThread.join();
    ::close(FListen);
}

std::vector<std::string> TGreetingServer::Lines() const
{
    std::lock_guard lock(FLock);
    return FLines;
}

std::string TGreetingServer::Answer(const std::string& line, uint32_t cycle)
{
    if (line == "02001102") {
        if (cycle == 0)
            return std::string();
        std::string block(1, '\x04');
        for (int i = 0; i < 4; ++i)
            block += static_cast<char>((cycle >> (8 * i)) & 0xFF);
        return line + block;
    }
    if (line == "01001002") {
        std::string block(1, '\x08');
        const uint64_t version = 100000002;
        for (int i = 0; i < 8; ++i)
            block += static_cast<char>((version >> (8 * i)) & 0xFF);
        return line + block;
    }
    // Commands get their echo; everything else the echo and an empty block.
    if (line.size() == 8 && line.substr(6, 2) == "04")
        return line;
    return line + std::string(1, '\0');
}

void TGreetingServer::Run()
{
    while (!FStop.load()) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            Serve(fd);
    }
}

void TGreetingServer::Serve(int fd)
{
    ::send(fd, FGreeting.data(), FGreeting.size(), MSG_NOSIGNAL);
    std::string pending;
    char buffer[4096];
    while (!FStop.load()) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ++FClosed;
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        std::string line;
        while (TakeCommandLine(pending, line)) {
            {
                std::lock_guard lock(FLock);
                FLines.push_back(line);
            }
            const std::string answer = FAnswer(line);
            if (!answer.empty())
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
    ::close(fd);
}

TDiscoveryResponder::TDiscoveryResponder(const std::string& host, int port) : FHost(host), FPort(port)
{
    FSocket = arptest::PeerSocket(32097);
    FThread = std::thread([this] { Run(); });
}

TDiscoveryResponder::~TDiscoveryResponder()
{
    FStop.store(true);
    FThread.join();
}

void TDiscoveryResponder::Run()
{
    constexpr uint32_t foreignPid = 1;
    while (!FStop.load()) {
        arptest::TReceived query;
        if (!FSocket->Receive(query, 50) || query.Data.size() != 76)
            continue;
        const uint32_t code =
            query.Data[12] | query.Data[13] << 8 | query.Data[14] << 16 | uint32_t(query.Data[15]) << 24;
        arptest::TBytes answer;
        if (code == zel::arpWhoIsServer)
            answer = arptest::Wire(foreignPid, zel::arpIsServer, FHost, 32097);
        else if (code == zel::arpWhoIsName)
            answer = arptest::Wire(foreignPid, zel::arpIsAt, FHost, 32097, FHost, static_cast<uint32_t>(FPort));
        else
            continue;
        const size_t colon = query.From.find(':');
        FSocket->SendTo(query.From.substr(0, colon), static_cast<uint16_t>(std::stoi(query.From.substr(colon + 1))),
                        answer);
    }
}

}  // namespace zeltest
