// Helpers of the client window tests: a source of fake client objects, waits that keep the
// window's events running, the status view's lines and colours, and answers to modal boxes.
#pragma once

#include "tests/client/FakeVantClient.h"

#include "client/CLI_Testcases.h"
#include "client/CL_FormMain.h"
#include "hostkit/SettingsBootstrap.h"

#include "tests/common/GuiApp.h"
#include "tests/common/KoraHost.h"
#include "tests/common/NetSandbox.h"
#include "tests/hostkit/DesktopKit.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zeltest {

// The fake client objects handed out, in order (the window's own comes first).
struct TFakeSource {
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<zel::ComPtr<TFakeVantClient>>& Made()
    {
        static std::vector<zel::ComPtr<TFakeVantClient>> made;
        return made;
    }
    // Connect result of the clients made from now on.
    static std::atomic<int32_t>& NextResult()
    {
        static std::atomic<int32_t> result{0};
        return result;
    }
    // Time each connect of the clients made from now on takes.
    static std::atomic<int>& NextDelayMs()
    {
        static std::atomic<int> delay{0};
        return delay;
    }
    static void Make(IVantClient** itf)
    {
        zel::ComPtr<TFakeVantClient> client(new TFakeVantClient);
        client->ConnectResult = NextResult().load();
        client->ConnectDelayMs = NextDelayMs().load();
        std::lock_guard lock(Lock());
        Made().push_back(client);
        *itf = client.Get();
        client->AddRef();
    }
    static void None(IVantClient** itf) { *itf = nullptr; }
    static size_t Count()
    {
        std::lock_guard lock(Lock());
        return Made().size();
    }
    static TFakeVantClient* At(size_t i)
    {
        std::lock_guard lock(Lock());
        return Made().at(i).Get();
    }
    static void Clear()
    {
        std::lock_guard lock(Lock());
        Made().clear();
        NextResult() = 0;
        NextDelayMs() = 0;
    }
};

// Runs the window's events until pred holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline QTextEdit* Memo(const QWidget& form)
{
    return form.findChild<QTextEdit*>("memoStatus");
}

inline std::vector<std::string> MemoLines(const QWidget& form)
{
    std::vector<std::string> lines;
    for (const QString& line : Memo(form)->toPlainText().split('\n'))
        lines.push_back(line.toStdString());
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

inline bool HasLine(const QWidget& form, const std::string& line)
{
    for (const std::string& l : MemoLines(form))
        if (l == line)
            return true;
    return false;
}

inline bool HasLineStarting(const QWidget& form, const std::string& start)
{
    for (const std::string& l : MemoLines(form))
        if (l.rfind(start, 0) == 0)
            return true;
    return false;
}

inline int CountLinesContaining(const QWidget& form, const std::string& part)
{
    int n = 0;
    for (const std::string& l : MemoLines(form))
        n += l.find(part) != std::string::npos;
    return n;
}

// The text colour of the first line that equals text, as 0xRRGGBB; -1 when there is none.
inline int64_t LineColour(const QWidget& form, const std::string& text)
{
    for (QTextBlock b = Memo(form)->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().toStdString() == text) {
            const QTextBlock::iterator it = b.begin();
            return it.atEnd() ? -1
                              : static_cast<int64_t>(it.fragment().charFormat().foreground().color().rgb() & 0xFFFFFF);
        }
    }
    return -1;
}

// A simple pattern match: '#' is one decimal digit, '*' any run of characters.
inline bool Like(std::string_view text, std::string_view pattern)
{
    if (pattern.empty())
        return text.empty();
    if (pattern[0] == '*')
        return Like(text, pattern.substr(1)) || (!text.empty() && Like(text.substr(1), pattern));
    if (text.empty())
        return false;
    const bool ok = pattern[0] == '#' ? (text[0] >= '0' && text[0] <= '9') : text[0] == pattern[0];
    return ok && Like(text.substr(1), pattern.substr(1));
}

inline std::vector<std::string> Matching(const std::vector<std::string>& lines, std::string_view pattern)
{
    std::vector<std::string> found;
    for (const std::string& l : lines)
        if (Like(l, pattern))
            found.push_back(l);
    return found;
}

// A window test with fake client objects and an empty settings store.
class GuiClientFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        TFakeSource::Clear();
        zel::SetClientSource(&TFakeSource::Make);
        zel::RegIni = std::make_unique<zel::TReginiObj>();
    }
    void TearDown() override
    {
        Form.reset();
        EXPECT_TRUE(zel::WaitMultiAccessThreads(60000));
        zel::SetClientSource(nullptr);
        zel::RegIni.reset();
        TFakeSource::Clear();
    }
    zel::TFormClient& Show()
    {
        Form = std::make_unique<zel::TFormClient>();
        Form->show();
        return *Form;
    }
    TFakeVantClient& Fake() { return *TFakeSource::At(0); }
    QAction* Action(const char* name) { return Form->findChild<QAction*>(name); }

    std::unique_ptr<zel::TFormClient> Form;
};

}  // namespace zeltest
