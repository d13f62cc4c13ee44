// The server program's debug unit: marks its place in the program's unit start in the
// log book.
#pragma once

namespace zel {

void DbgZelStart();
void DbgZelEnd();

}  // namespace zel
