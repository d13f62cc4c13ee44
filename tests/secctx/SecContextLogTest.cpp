// What the security context writes to the log book while it is created, and how it reads
// the host's preferences: each case runs as a child of this test programme, started with
// "/l" so that the library keeps a log book; without windows, and with them for the
// reconnect path.
#include "tests/common/GuiApp.h"
#include "tests/common/ScriptedServer.h"
#include "tests/common/TestFiles.h"
#include "tests/netlib/KoraClientKit.h"
#include "tests/secctx/SecCtxTestKit.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>

using namespace zeltest;
using zel::ComPtr;

namespace {

struct TScenario {
    const char* Name;
    // The preferences for a direct connect to the child's own server; null: no server and
    // no preferences at all.
    std::function<void(TFakePrefs&, int port)> Prefs;
    bool Connected;
    // The context's log lines in order; an entry ending in "*" matches any line that starts
    // with what comes before it.
    std::vector<std::string> Lines;
    // What the host does with the context then.
    std::function<void(ISecurityCtx*)> Then = nullptr;
};

const std::vector<std::string> START_LINES{
    "RV SecCtx KORA retreived", "RV SecCtx ServerIP=*",      "RV SecCtx ServerPort=*",
    "RV SecCtx BindLocalIP=*",  "RV SecCtx BindLocalPort=*",
};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const std::vector<std::string> PORT_LINES{"RV SecCtx BindArpcPort 32196", "RV SecCtx BindArpcMinPort 32190",
                                          "RV SecCtx BindArpcMaxPort 32199"};

void PortPrefs(TFakePrefs& p)
{
    p.Integers[idBindArpcPort] = 32196;
    p.Integers[idBindArpcMinPort] = 32190;
    p.Integers[idBindArpcMaxPort] = 32199;
}

// PORT_LINES and the standard mask text "0xFFFFFF00", and the lines they give up to the connect.
void StandardPrefs(TFakePrefs& p)
{
    PortPrefs(p);
    p.Texts[idfStandard | idArpMask] = "0xFFFFFF00";
}
const std::vector<std::string> STANDARD_LINES = Join({START_LINES,
                                                      {"RV SecCtx ini ArpMask=", "RV SecCtx ArpMask set to standard"},
                                                      PORT_LINES,
                                                      {"RV SecCtx ArpMask is 0xFFFFFF00"}});

const TScenario SCENARIOS[] = {
    {"standard", [](TFakePrefs& p, int) { StandardPrefs(p); }, true, Join({STANDARD_LINES, {"RV SecCtx ZEL connect"}})},
    {"hex mask",
     [](TFakePrefs& p, int) {
         PortPrefs(p);
         p.Texts[idArpMask] = "0xFFFF0000";
     },
     true,
     Join({START_LINES,
           {"RV SecCtx ini ArpMask=0xFFFF0000"},
           PORT_LINES,
           {"RV SecCtx ArpMask is 0xFFFF0000", "RV SecCtx ZEL connect"}})},
    {"number mask",  // a capital X is no hex text: the number is read
     [](TFakePrefs& p, int) {
         PortPrefs(p);
         p.Texts[idArpMask] = "0XFFFF0000";
         p.Integers[idArpMask] = 0x00FF00FF;
     },
     true,
     Join({START_LINES,
           {"RV SecCtx ini ArpMask=0XFFFF0000"},
           PORT_LINES,
           {"RV SecCtx ArpMask is 0xFF00FF00", "RV SecCtx ZEL connect"}})},
    {"number mask unreadable",
     [](TFakePrefs& p, int) {
         PortPrefs(p);
         p.Texts[idArpMask] = "255.255.0.0";
         p.FailInteger[idArpMask] = E_FAIL;
         p.Texts[idfStandard | idArpMask] = "0xFFFFF000";
     },
     true,
     Join({START_LINES,
           {"RV SecCtx ini ArpMask=255.255.0.0", "RV SecCtx exception ArpMask set to standard"},
           PORT_LINES,
           {"RV SecCtx ArpMask is 0xFFFFF000", "RV SecCtx ZEL connect"}})},
    {"port unreadable",
     [](TFakePrefs& p, int) {
         PortPrefs(p);
         p.FailInteger[idBindArpcMinPort] = E_FAIL;
     },
     true,
     Join({START_LINES,
           {"RV SecCtx ini ArpMask=", "RV SecCtx ArpMask set to standard", "RV SecCtx BindArpcPort 32196",
            "RV SecCtx Exception in binding port config!", "RV SecCtx ArpMask is 0xFFFFFF00",
            "RV SecCtx ZEL connect"}})},
    {"server port low 16 bits",
     [](TFakePrefs& p, int port) {
         StandardPrefs(p);
         p.Integers[idServerPort] = 0x30000 + port;
     },
     true, Join({STANDARD_LINES, {"RV SecCtx ZEL connect"}})},
    {"server address unreadable",
     [](TFakePrefs& p, int) {
         StandardPrefs(p);
         p.FailString[idServerHost] = E_FAIL;
     },
     false,
     Join({STANDARD_LINES,
           {"RV SecCtx construction ended unconnected: ReadString(0x00001105) failed with 0x80004005"}})},
    // Without windows the login dialog refuses at once.
    {"headless login dialog", [](TFakePrefs& p, int) { StandardPrefs(p); }, true,
     Join({STANDARD_LINES, {"RV SecCtx ZEL connect", "SecContext LoginDialog: no user interface on this thread"}}),
     [](ISecurityCtx* context) {
         EXPECT_EQ(CallSlot<int32_t>(context, 36, uintptr_t(0)), 1);
         EXPECT_EQ(CallSlot<int32_t>(context, 22), 1);  // still anonymous
     }},
    // No server, no preferences, no windows: one connect cycle by discovery, then the
    // context comes back unconnected.
    {"headless without server", nullptr, false,
     Join({START_LINES,
           {"RV SecCtx ini ArpMask=", "RV SecCtx ArpMask set to standard", "RV SecCtx BindArpcPort *",
            "RV SecCtx BindArpcMinPort *", "RV SecCtx BindArpcMaxPort *", "RV SecCtx ArpMask is 0xFFFFFF00",
            "RV SecCtx ZEL connect", "RV SecCtx ZEL not connected, no user interface to ask"}})},
};

// The reconnect path, in a host with windows whose server refuses every login: its user
// chooses reconnect once, then stop application (the host quits), and the next connect
// cycle ends the construction.
struct TReconnectScenario {
    const char* Name;
    std::vector<std::string> FailingKeys;  // keys the host's localiser fails
    std::vector<std::string> Lines;        // the context's lines after those of its start
};

void PrintTo(const TReconnectScenario& scenario, std::ostream* out)
{
    *out << scenario.Name;
}

const std::string BOX_ERROR = "TranslateSection(@PleaseWait, FormConnecting) failed with 0x80004005";

const TReconnectScenario RECONNECT_SCENARIOS[] = {
    {"reconnect",
     {},
     {"RV SecCtx ZEL connect", "SecContext ZEL connect", "RV SecCtx ZEL connect", "RV SecCtx ZEL connect"}},
    // The connecting box cannot be shown: each cycle and the reconnect end with the error.
    {"connecting box fails",
     {"@PleaseWait"},
     {"RV SecCtx ZEL connect", "RV Exception:SecCtx ZEL connect " + BOX_ERROR, "SecContext ZEL connect",
      "Exception:SecContext ZEL connect " + BOX_ERROR, "RV SecCtx ZEL connect",
      "RV Exception:SecCtx ZEL connect " + BOX_ERROR, "RV SecCtx ZEL connect",
      "RV Exception:SecCtx ZEL connect " + BOX_ERROR}},
};

const TScenario* FindScenario(const std::string& name)
{
    for (const TScenario& s : SCENARIOS) {
        if (name == s.Name)
            return &s;
    }
    return nullptr;
}

bool Matches(const std::string& line, const std::string& expected)
{
    if (!expected.empty() && expected.back() == '*')
        return line.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
    return line == expected;
}

// The context's own lines of a log book.
std::vector<std::string> ContextLines(const std::string& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : LogLines(log)) {
        if (line.rfind("RV ", 0) == 0 || line.rfind("SecContext ", 0) == 0
            || line.rfind("Exception:SecContext ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// Runs the child test filter with the scenario and compares the context's lines.
void RunChildScenario(const std::string& filter, const std::string& name, const std::vector<std::string>& expected)
{
    TTempDir dir;
    const std::string log = dir / "log.txt";
    ASSERT_EQ(RunChild(filter, name, log, 120000), 0);
    const std::vector<std::string> lines = ContextLines(log);
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(Matches(lines[i], expected[i])) << lines[i] << " / " << expected[i];
}

void RunScenario(const std::string& name)
{
    RunChildScenario("SecCtxChild.Run", name, FindScenario(name)->Lines);
}

}  // namespace

// The child's side: make the context as the scenario says.
TEST(SecCtxChild, Run)
{
    const std::string name = ChildScenario();
    if (name.empty())
        GTEST_SKIP() << "runs only as the child of the log book tests";
    const TScenario* scenario = FindScenario(name);
    ASSERT_NE(scenario, nullptr) << name;
    std::unique_ptr<TScriptedServer> server;
    ComPtr<TFakePrefs> prefs;
    if (scenario->Prefs) {
        server = std::make_unique<TScriptedServer>();
        prefs = DirectPrefs(server->Port());
        scenario->Prefs(*prefs.Get(), server->Port());
    }
    ComPtr<ISecurityCtx> context = NewContext(nullptr, prefs.Get(), nullptr, nullptr);
    ASSERT_TRUE(context);
    if (server) {
        EXPECT_EQ(server->Connections(), scenario->Connected ? 1 : 0);
    }
    if (scenario->Then)
        scenario->Then(context.Get());
    context.Reset();
    EXPECT_EQ(CanUnloadNowExport()(), 0);
}

class SecCtxLogBook : public ::testing::TestWithParam<std::string> {};

TEST_P(SecCtxLogBook, ConstructionLines)
{
    RunScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SCENARIOS, SecCtxLogBook,
                         ::testing::Values("standard", "hex mask", "number mask", "number mask unreadable",
                                           "port unreadable", "server port low 16 bits", "server address unreadable",
                                           "headless login dialog"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Takes one connect cycle by discovery (tens of seconds).
TEST(SlowSecCtxHeadless, NoServerGivesAnUnconnectedContext)
{
    RunScenario("headless without server");
}

// The child's side of the reconnect path.
TEST(SecCtxChild, Reconnect)
{
    const std::string name = ChildScenario();
    if (name.empty())
        GTEST_SKIP() << "runs only as the child of the log book tests";
    const TReconnectScenario* scenario = nullptr;
    for (const TReconnectScenario& s : RECONNECT_SCENARIOS)
        scenario = name == s.Name ? &s : scenario;
    ASSERT_NE(scenario, nullptr) << name;
    GuiApp();
    TScriptedServer server;
    server.RefuseAll();
    ComPtr<TFakePrefs> prefs = DirectPrefs(server.Port());
    StandardPrefs(*prefs.Get());
    ComPtr<TFakeLocalize> localize(new TFakeLocalize);
    localize->Fail = scenario->FailingKeys;
    ComPtr<TSecSink> sink(new TSecSink);
    sink->OnCall = [](const std::string& call) {
        if (call == "StopApplication")
            QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    };
    TModalAnswers answers(TModalAnswers::TUnexpected::CloseAndQuit);
    answers.Then([](QWidget* w) { ClickButton(w, "btReconnect"); });
    answers.Then([](QWidget* w) { ClickButton(w, "btStopApp"); });
    ComPtr<ISecurityCtx> context = NewContext(sink.Get(), prefs.Get(), localize.Get(), nullptr);
    ASSERT_TRUE(context);
    EXPECT_TRUE(answers.AllUsed());
    EXPECT_EQ(sink->Count("StopApplication"), 1);
}

class GuiSecCtxLogBook : public ::testing::TestWithParam<TReconnectScenario> {};

TEST_P(GuiSecCtxLogBook, ReconnectPathLines)
{
    RunChildScenario("SecCtxChild.Reconnect", GetParam().Name, Join({STANDARD_LINES, GetParam().Lines}));
}

INSTANTIATE_TEST_SUITE_P(RECONNECT_SCENARIOS, GuiSecCtxLogBook, ::testing::ValuesIn(RECONNECT_SCENARIOS),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             for (char& c : name)
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
