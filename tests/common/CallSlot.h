// Calling an interface's methods by vtable slot number, as a host compiled against the
// slot table would, independent of the declarations in the headers.
#pragma once

namespace zeltest {

template <class R, class... A>
R CallSlot(void* itf, int slot, A... args)
{
    using TFn = R (*)(void*, A...);
    void** vtable = *static_cast<void***>(itf);
    return reinterpret_cast<TFn>(vtable[slot])(itf, args...);
}

}  // namespace zeltest
