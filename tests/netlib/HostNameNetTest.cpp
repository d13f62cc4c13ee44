// The host names of the client list against a name server that holds every question: a
// client logs in at once, and its list line gets the name when the answer comes, or none.
#include "tests/netlib/KoraClientKit.h"
#include "tests/netlib/ServerFixture.h"

#include "foundation/BIXString.h"
#include "platform/Fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace zel;
using namespace zeltest;

namespace {

// A name server on 127.0.0.53 of this namespace that the process's resolver asks (its
// resolv.conf is replaced by a bind mount while the object lives; the test process has a
// mount namespace of its own). It reads questions and answers only when told to; the
// resolver would wait 30 s for an answer.
class TSilentNameServer {
public:
    TSilentNameServer()
    {
        FSocket = TFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(53);
        inet_pton(AF_INET, "127.0.0.53", &sin.sin_addr);
        if (::bind(FSocket.Get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0)
            ADD_FAILURE() << "cannot bind 127.0.0.53:53";
        FConf = (std::filesystem::temp_directory_path() / ("zel-resolv-" + std::to_string(::getpid()))).string();
        std::ofstream(FConf) << "nameserver 127.0.0.53\noptions timeout:30 attempts:1\n";
        Mounted = ::mount(FConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(Mounted) << "cannot bind-mount /etc/resolv.conf";
    }
    ~TSilentNameServer()
    {
        if (Mounted)
            ::umount2("/etc/resolv.conf", MNT_DETACH);
        std::remove(FConf.c_str());
    }
    TSilentNameServer(const TSilentNameServer&) = delete;
    TSilentNameServer& operator=(const TSilentNameServer&) = delete;

    // The next question and where it came from; false when none came in time.
    bool NextQuestion(int timeoutMs)
    {
        pollfd p{FSocket.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        char buffer[512];
        FFromLength = sizeof FFrom;
        const ssize_t n =
            ::recvfrom(FSocket.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&FFrom), &FFromLength);
        if (n < 12)
            return false;
        FQuestion.assign(buffer, static_cast<size_t>(n));
        return true;
    }

    // The name asked for, in dotted form.
    std::string QuestionName() const
    {
        std::string name;
        for (size_t at = 12; at < FQuestion.size() && FQuestion[at] != 0;) {
            const size_t length = static_cast<unsigned char>(FQuestion[at]);
            name += (name.empty() ? "" : ".") + FQuestion.substr(at + 1, length);
            at += 1 + length;
        }
        return name;
    }

    // Answers the last question with one PTR record.
    void Answer(const std::string& host)
    {
        size_t end = 12;
        while (end < FQuestion.size() && FQuestion[end] != 0)
            end += 1 + static_cast<unsigned char>(FQuestion[end]);
        end += 1 + 4;  // the root label, type and class
        std::string reply = FQuestion.substr(0, 2) + std::string("\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 10)
                            + FQuestion.substr(12, end - 12);
        std::string data;
        size_t start = 0;
        while (start <= host.size()) {
            const size_t dot = std::min(host.find('.', start), host.size());
            data += static_cast<char>(dot - start) + host.substr(start, dot - start);
            start = dot + 1;
        }
        data += '\0';
        reply += std::string("\xC0\x0C\x00\x0C\x00\x01\x00\x00\x00\x3C", 10);
        reply += static_cast<char>(data.size() >> 8);
        reply += static_cast<char>(data.size() & 0xFF);
        reply += data;
        ::sendto(FSocket.Get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&FFrom), FFromLength);
    }

    bool Mounted = false;

private:
    TFd FSocket;
    std::string FConf;
    std::string FQuestion;
    sockaddr_in FFrom{};
    socklen_t FFromLength = sizeof FFrom;
};

class NetServerHostName : public RemoteServerFixture {
protected:
    std::string ListLine(int port, const std::string& user, const std::string& host) const
    {
        return FormatEx("%.16s:%.5d  %s@%s\r\n", PeerIP, port, user, host);
    }

    TSilentNameServer Names;
};

}  // namespace

// A client object logs in with the library's own time-outs while the name server holds the
// question for its address; its line shows no name until the answer comes, then the name.
TEST_F(NetServerHostName, ALoginNeverWaitsForTheName)
{
    ASSERT_TRUE(Names.Mounted);
    Start();
    ComPtr<IVantClient> client = NewClient();
    int32_t result = -1;
    Network().Peer->Run([&] { result = client->ConnectTo(u"192.168.77.1", SERVER_PORT); });
    ASSERT_EQ(result, 0) << "the login waited for the name";
    const std::vector<TConnectionEntry> entries = Raw->ConnectionEntries();
    ASSERT_EQ(entries.size(), 1u);
    const int port = entries[0].PeerPort;
    ASSERT_TRUE(Names.NextQuestion(10000));
    EXPECT_EQ(Names.QuestionName(), "2.77.168.192.in-addr.arpa");
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList() == ListLine(port, LoginUser(), ""); }, 3000))
        << Sink->LastList();

    Names.Answer("peer-two.test");
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList() == ListLine(port, LoginUser(), "peer-two.test"); }, 10000))
        << Sink->LastList();
    client->Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList().empty(); }, 3000));
}

// A peer that goes before its name comes leaves nothing for the name; the next peer of the
// same address gets the name from the cache at once.
TEST_F(NetServerHostName, ANameForAPeerThatHasGoneChangesNothing)
{
    ASSERT_TRUE(Names.Mounted);
    Start();
    auto early = LoggedIn("early");
    ASSERT_TRUE(Names.NextQuestion(10000));
    const int earlyPort = early->LocalPort();
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList() == ListLine(earlyPort, "early", ""); }, 3000));
    early->Close();
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList().empty(); }, 3000));

    Names.Answer("peer-two.test");
    auto later = LoggedIn("later");
    const int laterPort = later->LocalPort();
    EXPECT_TRUE(WaitUntil([&] { return Sink->LastList() == ListLine(laterPort, "later", "peer-two.test"); }, 10000))
        << Sink->LastList();
    EXPECT_FALSE(Names.NextQuestion(200)) << "asked again within the cache's time";
}
