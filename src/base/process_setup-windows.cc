// Windows: standard output and error in binary mode, so that a line ends
// with a line feed alone, as on the other systems; the program is a windowed
// one (no console window at login), so from a command line they go to that
// line's console when they are not redirected. Windows has no SIGPIPE (a write to a closed peer
// fails with an error) and no limit on open sockets to raise; its heap is left as it is, and
// _heapmin hands the freed memory back after a large request.
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <stdio.h>

#include <thread>

#include "base/process_setup.h"

namespace ordivex {

namespace {

bool hasHandle(DWORD which) {
  const HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Points the C library's descriptor fd at the console's output.
void toConsole(int fd) {
  const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(out), _O_WRONLY | _O_BINARY);
  if (opened < 0) {
    ::CloseHandle(out);
    return;
  }
  ::_dup2(opened, fd);
  ::_close(opened);
  ::SetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
                 reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

}  // namespace

void prepareStandardStreams() {
  const bool out = hasHandle(STD_OUTPUT_HANDLE);
  const bool err = hasHandle(STD_ERROR_HANDLE);
  if ((!out || !err) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!out) toConsole(1);
    if (!err) toConsole(2);
  }
  // Only where there is a stream: the C library may end the program on a
  // descriptor that is not open.
  if (hasHandle(STD_OUTPUT_HANDLE)) ::_setmode(1, _O_BINARY);
  if (hasHandle(STD_ERROR_HANDLE)) ::_setmode(2, _O_BINARY);
}

void survivePipeSignals() {}

void raiseOpenFileLimit() {}

std::size_t connectionRoom(std::size_t wanted) { return wanted; }

void tuneAllocator() {}

void giveMemoryBack() { ::_heapmin(); }

unsigned usableProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace ordivex
