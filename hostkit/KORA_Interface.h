// The host programs' run-time binding of libKORA.so: finds the library already loaded in the
// process or loads it, fetches its exports by name, and at the end frees it only when this
// unit loaded it and the library answers that none of its objects is alive.
#pragma once

#include "include/KORA.h"

#include <string>

namespace zel {

// One binding of one library file; the programs use the module-wide one below.
class TKoraBinding {
public:
    explicit TKoraBinding(std::string fileName);
    ~TKoraBinding();
    TKoraBinding(const TKoraBinding&) = delete;
    TKoraBinding& operator=(const TKoraBinding&) = delete;

    // True when a usable library handle is held (binding it first when needed). A failed
    // load holds nothing, so the next call tries again.
    bool Load();
    // Frees the library when this binding loaded it; forgets the handle in any case.
    void Unload();
    // A new object from the export, or null (an interface the variable held is released).
    void GetServerItf(IVantServer** itf);
    void GetClientItf(IVantClient** itf);
    // The library's DllCanUnloadNow, or E_UNEXPECTED when it cannot be called.
    HRESULT CanUnloadNow();
    // The unit's end: forgets the entry points and, when a handle is held and the library
    // answers 0, unloads it.
    void End();

    bool Bound() const { return FHandle != nullptr; }
    bool FoundLoaded() const { return FFoundLoaded; }

private:
    template <class T, class F>
    void GetItf(F& entry, const char* name, T** itf);

    std::string FFileName;
    void* FHandle = nullptr;
    bool FFoundLoaded = false;
    TKORA_ServerItf FServerItf = nullptr;
    TKORA_ClientItf FClientItf = nullptr;
    TDllCanUnloadNow FCanUnloadNow = nullptr;
};

// The unit's module-wide binding of KORA_LIBRARY_NAME (found beside the program through its
// RUNPATH $ORIGIN). It starts with nothing bound: the first object asked for loads the
// library. Its end step runs after the settings bootstrap has saved the settings.
void KoraInterfaceEnd();

bool LoadKoraDll();
void UnloadKoraDll();
void GetKoraServerItf(IVantServer** itf);
void GetKoraClientItf(IVantClient** itf);
HRESULT KoraDllCanUnloadNow();

}  // namespace zel
