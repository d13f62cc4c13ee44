#include "hostkit/KORA_Interface.h"

#include "platform/Process.h"

#include <dlfcn.h>
#include <unistd.h>

#include <utility>

namespace zel {

namespace {

// The interfaces handed out derive from IUnknown alone, so its slots lie at the start.
template <class T>
void ReleaseHeld(T** itf)
{
    if (T* old = std::exchange(*itf, nullptr))
        reinterpret_cast<IUnknown*>(old)->Release();
}

template <class F>
F LookUp(void* handle, const char* name)
{
    return reinterpret_cast<F>(::dlsym(handle, name));
}

}  // namespace

TKoraBinding::TKoraBinding(std::string fileName) : FFileName(std::move(fileName)) {}

TKoraBinding::~TKoraBinding()
{
    End();
}

bool TKoraBinding::Load()
{
    if (FHandle)
        return true;
    // Already in the process (a host loaded it before us): bind to it, never free it. The
    // reference this adds is kept, so the module cannot go away under us.
    FHandle = ::dlopen(FFileName.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (FHandle) {
        FFoundLoaded = true;
        return true;
    }
    FFoundLoaded = false;
    // A bare name is looked for beside the program first, as the program's RUNPATH $ORIGIN
    // asks; dlopen applies that only when it sees the program as its caller, which a
    // sanitizer's interception of dlopen hides.
    if (FFileName.find('/') == std::string::npos) {
        const std::string program = ExecutableFile();
        const std::string beside = program.substr(0, program.rfind('/') + 1) + FFileName;
        if (::access(beside.c_str(), F_OK) == 0)
            FHandle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!FHandle)
        FHandle = ::dlopen(FFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    return FHandle != nullptr;
}

void TKoraBinding::Unload()
{
    if (!FHandle)
        return;
    if (!FFoundLoaded)
        ::dlclose(FHandle);
    FHandle = nullptr;
    FFoundLoaded = false;
    FServerItf = nullptr;
    FClientItf = nullptr;
    FCanUnloadNow = nullptr;
}

// An object from the export, fetched and cached on first use; an export that is missing is
// looked up again at the next call.
template <class T, class F>
void TKoraBinding::GetItf(F& entry, const char* name, T** itf)
{
    if (!Load()) {
        ReleaseHeld(itf);
        return;
    }
    if (!entry)
        entry = LookUp<F>(FHandle, name);
    if (entry)
        entry(itf);  // the export releases what the variable held
    else
        ReleaseHeld(itf);
}

void TKoraBinding::GetServerItf(IVantServer** itf)
{
    GetItf(FServerItf, "KORA_ServerItf", itf);
}

void TKoraBinding::GetClientItf(IVantClient** itf)
{
    GetItf(FClientItf, "KORA_ClientItf", itf);
}

HRESULT TKoraBinding::CanUnloadNow()
{
    if (!Load())
        return E_UNEXPECTED;
    if (!FCanUnloadNow)
        FCanUnloadNow = LookUp<TDllCanUnloadNow>(FHandle, "DllCanUnloadNow");
    return FCanUnloadNow ? FCanUnloadNow() : E_UNEXPECTED;
}

void TKoraBinding::End()
{
    FServerItf = nullptr;
    FClientItf = nullptr;
    FCanUnloadNow = nullptr;
    // Objects of the library still alive keep it loaded until the process ends.
    if (FHandle && CanUnloadNow() == S_OK)
        Unload();
}

namespace {

// Ended by the program's main; when the library stayed loaded there, the destructor asks it
// once more at process exit.
TKoraBinding gKora(KORA_LIBRARY_NAME);

}  // namespace

void KoraInterfaceEnd()
{
    gKora.End();
}

bool LoadKoraDll()
{
    return gKora.Load();
}

void UnloadKoraDll()
{
    gKora.Unload();
}

void GetKoraServerItf(IVantServer** itf)
{
    gKora.GetServerItf(itf);
}

void GetKoraClientItf(IVantClient** itf)
{
    gKora.GetClientItf(itf);
}

HRESULT KoraDllCanUnloadNow()
{
    return gKora.CanUnloadNow();
}

}  // namespace zel
