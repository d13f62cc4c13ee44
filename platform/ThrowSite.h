// Where the exception now being handled was thrown, as far as the stack still shows it.
#pragma once

namespace zel {

// The code address from which the current exception was thrown, found on the stack of a
// terminate handler that runs before unwinding (an exception nothing catches); null when
// the throwing frames are gone.
const void* ThrowSiteAddress();

}  // namespace zel
