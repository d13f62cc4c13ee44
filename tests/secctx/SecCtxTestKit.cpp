#include "tests/secctx/SecCtxTestKit.h"

#include "platform/WideString.h"
#include "tests/common/GuiApp.h"
#include "tests/common/KoraHost.h"
#include "tests/netlib/KoraClientKit.h"
#include "tests/netlib/NetTestKit.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zeltest {

namespace {

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

HRESULT TFakePrefs::ReadInteger(uint32_t id, int32_t* value)
{
    Calls.push_back("I " + Hex(id));
    if (auto f = FailInteger.find(id); f != FailInteger.end())
        return f->second;
    auto it = Integers.find(id);
    *value = it != Integers.end() ? it->second : 0;
    return S_OK;
}

HRESULT TFakePrefs::ReadString(uint32_t id, BSTR* value)
{
    Calls.push_back("S " + Hex(id));
    if (auto f = FailString.find(id); f != FailString.end())
        return f->second;
    auto it = Texts.find(id);
    *value = zel::StrToBstr(it != Texts.end() ? it->second : std::string());
    return S_OK;
}

HRESULT TFakeLocalize::Translate(const char16_t* key, BSTR* text)
{
    return Answer(zel::WideToStr(key), text);
}

HRESULT TFakeLocalize::TranslateSection(const char16_t* key, const char16_t* section, BSTR* text)
{
    return Answer(zel::WideToStr(key) + "|" + zel::WideToStr(section), text);
}

HRESULT TFakeLocalize::Answer(const std::string& call, BSTR* text)
{
    Calls.push_back(call);
    const std::string key = call.substr(0, call.find('|'));
    for (const std::string& f : Fail) {
        if (f == key)
            return E_FAIL;
    }
    auto it = Texts.find(call);
    if (it == Texts.end())
        it = Texts.find(key);
    *text = zel::StrToBstr(it != Texts.end() ? it->second : "<" + key + ">");
    return S_OK;
}

HRESULT TSecSink::Record(const std::string& call)
{
    Calls.push_back(call);
    if (OnCall)
        OnCall(call);
    return S_OK;
}

int TSecSink::Count(const std::string& call) const
{
    int n = 0;
    for (const std::string& c : Calls)
        n += c == call;
    return n;
}

void TContainer::GetClassName(BSTR* name)
{
    *name = zel::StrToBstr(FName);
}

TSecurityCtxExport SecurityCtxExport()
{
    static void* const library = [] {
        Kora();  // loads it, kept for the process's life
        return ::dlopen((std::string(ZEL_BIN_DIR) + "/" + KORA_LIBRARY_NAME).c_str(),
                        RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }();
    return library ? reinterpret_cast<TSecurityCtxExport>(::dlsym(library, "SecurityCtx")) : nullptr;
}

TDllCanUnloadNow CanUnloadNowExport()
{
    return Kora().CanUnloadNow;
}

zel::ComPtr<ISecurityCtx> NewContext(ISecCtxEvent* sink, IIniFileReadAccs* prefs, ILocalize* localize,
                                     const TSecCtxOptions* options)
{
    ISecurityCtx* context = nullptr;
    if (TSecurityCtxExport securityCtx = SecurityCtxExport())
        securityCtx(&context, sink, prefs, localize, options);
    return zel::ComPtr<ISecurityCtx>::Attach(context);
}

zel::ComPtr<TFakePrefs> DirectPrefs(int port)
{
    zel::ComPtr<TFakePrefs> prefs(new TFakePrefs);
    prefs->Texts[idServerHost] = "127.0.0.1";
    prefs->Integers[idServerPort] = port;
    return prefs;
}

std::vector<QWidget*> VisibleWindows(const char* objectName)
{
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == objectName)
            found.push_back(w);
    }
    return found;
}

void ClickButton(QWidget* w, const char* name)
{
    auto* button = w->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

namespace {
constexpr const char* CHILD_VAR = "ZEL_SECCTX_CHILD";
}

int RunChild(const std::string& filter, const std::string& scenario, const std::string& log, uint32_t timeoutMs)
{
    std::vector<std::string> args{"--gtest_filter=" + filter};
    if (!log.empty()) {
        std::remove(log.c_str());
        args.push_back("/l");
        args.push_back(log);
    }
    ::setenv(CHILD_VAR, scenario.c_str(), 1);
    THostProcess child("/proc/self/exe", args, nullptr);
    ::unsetenv(CHILD_VAR);
    const int code = child.Quit(timeoutMs);
    if (code != 0) {
        for (const std::string& line : child.Lines())
            std::printf("child: %s\n", line.c_str());
    }
    return code;
}

std::string ChildScenario()
{
    const char* scenario = std::getenv(CHILD_VAR);
    return scenario ? scenario : "";
}

std::vector<std::string> LogLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t eol; (eol = text.find("\r\n", start)) != std::string::npos; start = eol + 2)
        lines.push_back(text.substr(start, eol - start));
    return lines;
}

}  // namespace zeltest
