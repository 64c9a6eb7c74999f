// Windows: standard output and error in binary mode, so that a line ends
// with a line feed alone, as on the other systems. Windows has no SIGPIPE (a write to a closed peer
// fails with an error) and no limit on open sockets to raise; its heap is left as it is, and
// _heapmin hands the freed memory back after a large request.
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <stdio.h>

#include "process_setup.h"

namespace ordivex {

void keepStandardStreamsBinary() {
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
}

void survivePipeSignals() {}

void raiseOpenFileLimit() {}

void tuneAllocator() {}

void giveMemoryBack() { ::_heapmin(); }

}  // namespace ordivex
