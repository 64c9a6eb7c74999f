// Windows has no SIGPIPE (a write to a closed peer fails with an error) and
// no limit on open sockets to raise; its heap is left as it is, and
// _heapmin hands the freed memory back after a large request.
#include <malloc.h>

#include "process_setup.h"

namespace ordivex {

void survivePipeSignals() {}

void raiseOpenFileLimit() {}

void tuneAllocator() {}

void giveMemoryBack() { ::_heapmin(); }

}  // namespace ordivex
