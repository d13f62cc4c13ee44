// Feeds arbitrary bytes to the rights file reader: it must end with true or false, never
// crash, hang or allocate what the data announces. Loaded stores are saved, loaded again
// and dumped, so the writers see whatever the reader accepted.
#include "foundation/BIXFileStream.h"
#include "secctx/ACLRep.h"
#include "tests/fuzz/FuzzOwner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zelfuzz::TFuzzOwner owner;
    static const zel::TACLOwnerRef link = std::make_shared<zel::TACLOwnerLink>(zel::TACLOwnerLink{&owner});
    auto store = zel::TACLRep::Create(link);
    auto input = zel::TMemoryStream::Create(std::string(reinterpret_cast<const char*>(data), size));
    if (!store->LoadFromStream(input.Get()))
        return 0;
    auto saved = zel::TMemoryStream::Create();
    store->SaveToStream(saved.Get());
    saved->SetPosition(0);
    auto again = zel::TACLRep::Create(link);
    if (!again->LoadFromStream(saved.Get()))
        std::abort();  // what the store wrote, it must read back
    (void)again->DumpText();
    return 0;
}
