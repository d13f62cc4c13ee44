// A host program outside the system that runs one server object of libKORA.so, for the net
// tests and the benchmark: it loads the library beside itself, starts the server with the
// settings given on its command line and reports the sink's calls on standard output, one
// line each. Standard input takes "count", "fdlimit N" and "quit" (end of input also quits).
//
//   kora_server_host [--bind IP] [--port N] [--arpd N] [--cycle MS] [--appid TEXT]
//                    [--appversion TEXT] [--refuse] [--summary]
//
// Like the system's programs it raises its descriptor limit to the hard limit at start;
// the command "fdlimit N" lowers it (a server at its limit).
//
// Output lines:  STATE n | LOG kind text | LIST lines users [text] | COUNT n | FDLIMIT n |
//                BYE unload
// Texts have CR LF as "|". With --summary, LIST lines carry no text and LOG lines of kind 2
// are left out (a load run makes thousands of them).
#include "include/KORA.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

namespace {

std::mutex gOutLock;

void Emit(const std::string& line)
{
    std::lock_guard lock(gOutLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// UTF-16 to UTF-8 for the texts of this host (the library sends plain ASCII here), with
// CR LF shown as "|".
std::string Text(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text) {
        const char16_t c = *text;
        if (c == u'\r')
            continue;
        if (c == u'\n')
            out += '|';
        else if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += '?';
    }
    return out;
}

class TSink : public IKORAEvent {
public:
    TSink(bool refuse, bool summary) : FRefuse(refuse), FSummary(summary) {}

    HRESULT QueryInterface(const IID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IUnknown::iid || riid == IKORAEvent::iid) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on main's stack for the whole run.
    uint32_t AddRef() override { return ++FRefs; }
    uint32_t Release() override { return --FRefs; }

    void ClientListChanged(const char16_t* list) override
    {
        // Called on the server's report thread: counted in place, in one pass. A line is
        // "address:port  user@host"; it has no user when the "@" follows the two blanks.
        int lines = 0;
        int withoutUser = 0;
        const char16_t* c = list ? list : u"";
        for (size_t i = 0; c[i]; ++i) {
            lines += c[i] == u'\n';
            withoutUser += c[i] == u'@' && i >= 2 && c[i - 1] == u' ' && c[i - 2] == u' ';
        }
        const int users = lines - withoutUser;
        Emit("LIST " + std::to_string(lines) + " " + std::to_string(users) + (FSummary ? "" : " " + Text(list)));
    }
    void LogMessage(int32_t kind, const char16_t* text) override
    {
        if (FSummary && kind == KORA_LOG_TRACE)
            return;
        Emit("LOG " + std::to_string(kind) + " " + Text(text));
    }
    void ConnectRequest(const char16_t*, bool* accept) override
    {
        if (FRefuse && accept)
            *accept = false;
    }
    void PeerConnected(const char16_t*) override {}
    void PeerDisconnected() override {}

private:
    std::atomic<uint32_t> FRefs{0};
    bool FRefuse;
    bool FSummary;
};

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Sets the soft limit of open descriptors (the hard limit for -1); the limit in force.
long SetDescriptorLimit(long limit)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return -1;
    files.rlim_cur = limit >= 0 ? static_cast<rlim_t>(limit) : files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
    return static_cast<long>(files.rlim_cur);
}

std::string OwnFolder()
{
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

}  // namespace

int main(int argc, char** argv)
{
    std::string bind, appID, appVersion;
    int port = -1, arpd = -1;
    long cycle = -1;
    bool refuse = false, summary = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--bind" && hasValue)
            bind = argv[++i];
        else if (arg == "--port" && hasValue)
            port = std::atoi(argv[++i]);
        else if (arg == "--arpd" && hasValue)
            arpd = std::atoi(argv[++i]);
        else if (arg == "--cycle" && hasValue)
            cycle = std::atol(argv[++i]);
        else if (arg == "--appid" && hasValue)
            appID = argv[++i];
        else if (arg == "--appversion" && hasValue)
            appVersion = argv[++i];
        else if (arg == "--refuse")
            refuse = true;
        else if (arg == "--summary")
            summary = true;
        else {
            std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
            return 2;
        }
    }

    SetDescriptorLimit(-1);

    const std::string library = OwnFolder() + "/" + KORA_LIBRARY_NAME;
#ifdef __SANITIZE_THREAD__
    // The race detector ends a process with an error once a library it was told to ignore
    // goes away again: Qt, which only the library brings into this program, must stay.
    void* lib = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#else
    void* lib = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!lib) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    auto serverItf = reinterpret_cast<TKORA_ServerItf>(::dlsym(lib, "KORA_ServerItf"));
    auto canUnload = reinterpret_cast<TDllCanUnloadNow>(::dlsym(lib, "DllCanUnloadNow"));
    if (!serverItf || !canUnload)
        return 3;

    TSink sink(refuse, summary);
    IVantServer* server = nullptr;
    serverItf(&server);
    if (!server)
        return 4;
    server->SetEventSink(&sink);
    if (!bind.empty())
        server->SetBindAddress(Wide(bind).c_str());
    if (port >= 0)
        server->SetBindPort(port);
    if (arpd >= 0)
        server->SetArpdPort(arpd);
    if (cycle >= 0)
        server->SetLifepingCycle(static_cast<uint32_t>(cycle));
    server->SetAppID(Wide(appID).c_str());
    server->SetAppVersion(Wide(appVersion).c_str());
    server->SetActive(true);
    Emit("STATE " + std::to_string(server->GetState()));

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "count")
            Emit("COUNT " + std::to_string(server->GetClientCount()));
        else if (command.rfind("fdlimit ", 0) == 0)
            Emit("FDLIMIT " + std::to_string(SetDescriptorLimit(std::atol(command.c_str() + 8))));
        else if (command == "quit")
            break;
    }
    server->SetActive(false);
    server->SetEventSink(nullptr);
    server->Release();
    Emit("BYE " + std::to_string(canUnload()));
    ::dlclose(lib);
    return 0;
}
