// The scripted server that stands in for the real one in the client tests speaks as the real
// server does: the same greeting, and byte for byte the same answer to every line.
#include "tests/common/CommandWire.h"
#include "tests/common/RawPeer.h"
#include "tests/common/ScriptedServer.h"
#include "tests/netlib/ServerFixture.h"

#include <gtest/gtest.h>

using namespace zeltest;

using NetScriptedServer = ServerFixture;

TEST_F(NetScriptedServer, AnswersEveryLineAsTheRealServerDoes)
{
    Server->SetAppID(u"PN");
    Start();
    auto real = Greeted();
    TScriptedServer standIn;
    TRawPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", standIn.Port()));
    EXPECT_EQ(peer.Read(AcceptedGreeting().size()), AcceptedGreeting());

    // What a client may send, a login line with its block.
    const std::string sent[] = {
        "00000000\r\n",
        "03000000\r\n",
        "03001102\r\n",
        "01001002\r\n",
        "02001102\r\n",
        LoginLine("01000004", "alice"),
        LoginLine("02000004", "1.0"),
        LoginLine("03000004", "PN"),
        "20000004\r\n",
        "22000004\r\n",
        "ABCDEFGH\r\n",
        "02001102 now\r\n",  // a blank after the command
        "0200110200\r\n",    // no blank: no command
    };
    for (const std::string& bytes : sent) {
        const std::string line = bytes.substr(0, bytes.find("\r\n"));
        const std::string answer = TScriptedServer::Answer(line, 300000);
        for (TRawPeer* to : {real.get(), &peer}) {
            to->Send(bytes);
            EXPECT_EQ(to->Read(answer.size()), answer) << line << (to == &peer ? " (stand-in)" : " (real)");
            EXPECT_TRUE(to->Silent(30)) << line;
        }
    }
    EXPECT_EQ(standIn.Lines().size(), std::size(sent));
}
