/*
 * Test helpers that load the KORA library once per test program, hand out client objects with the
 * single reference taken over by a ComPtr, and read BSTR out-arguments as std::string.
 * KoraClientFixture gives each test a fresh client wired to a recording sink, and TearDown
 * detaches the sink before dropping the client. TDiscoveryResponder runs a background thread that
 * answers discovery queries until its destructor stops and joins it.
 */
#include "tests/netlib/KoraClientKit.h"

#include "netlib/uARP.h"
#include "platform/WideString.h"

#include <pwd.h>
#include <unistd.h>

namespace zeltest {

TKoraLibrary& Kora()
{
    // A function-local static, so the library is loaded on the first call only and later calls
    // share it.
    static TKoraLibrary library(std::string(ZEL_BIN_DIR) + "/" + KORA_LIBRARY_NAME);
    return library;
}

zel::ComPtr<IVantClient> NewClient()
{
    IVantClient* client = nullptr;
    Kora().ClientItf(&client);
    // Attach takes over the reference ClientItf handed out without adding one; a null result gives
    // an empty holder, which SetUp's ASSERT_TRUE catches.
    return zel::ComPtr<IVantClient>::Attach(client);
}

std::string LoginUser()
{
    const passwd* pw = ::getpwuid(::geteuid());
    // Uses the effective uid; with no passwd entry the name is empty.
    return pw ? pw->pw_name : std::string();
}

std::string OutText(const std::function<void(BSTR*)>& get)
{
    // The TBStr owns the string that the getter writes through Put().
    zel::TBStr text;
    get(text.Put());
    return text.Str();
}

void KoraClientFixture::SetUp()
{
    Network();
    ASSERT_TRUE(Kora().Loaded());
    // The sink exists before the client so it can be attached at once.
    Sink = zel::ComPtr<TRecordingSink>(new TRecordingSink);
    Client = NewClient();
    ASSERT_TRUE(Client);
    Client->SetEventSink(Sink.Get());
}

void KoraClientFixture::TearDown()
{
    // Detached first so nothing the client does while being released reaches the sink.
    if (Client)
        Client->SetEventSink(nullptr);
    Client.Reset();
}

TDiscoveryResponder::TDiscoveryResponder(const std::string& host, int port) : FHost(host), FPort(port)
{
    // The socket is ready before the thread starts, because Run uses it at once.
    FSocket = arptest::PeerSocket(32097);
    FThread = std::thread([this] { Run(); });
}

TDiscoveryResponder::~TDiscoveryResponder()
{
    // Run checks the flag each time Receive returns, so join waits for at most one receive
    // timeout.
    FStop.store(true);
    FThread.join();
}

void TDiscoveryResponder::Run()
{
    constexpr uint32_t foreignPid = 1;
    while (!FStop.load()) {
        arptest::TReceived query;
        // Only queries of exactly 76 bytes are read, so the fixed offsets below stay inside the
        // buffer.
        if (!FSocket->Receive(query, 50) || query.Data.size() != 76)
            continue;
        // Little-endian code from bytes 12 to 15: bytes 0x34,0x12,0,0 give 0x1234.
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
