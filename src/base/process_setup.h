// What the service sets up in its own process before it serves, and the
// memory it gives back after a large request.
#pragma once

#include <cstddef>

namespace ordivex {

// Standard output and standard error carry the program's bytes unchanged:
// a line ends with a line feed alone on every system (Windows' C library
// would write carriage return and line feed in its text mode). On Windows,
// where the program is a windowed one so that its start at login opens no
// console window, they also reach the console of the command line that
// started it, when they are not redirected. First thing the program does.
void prepareStandardStreams();

// A write to a pipe or socket whose reader has gone fails with EPIPE instead
// of ending the process with SIGPIPE. Done with a handler that does nothing
// rather than by ignoring the signal, so that the programs the service starts
// get the default action back, as they expect.
void survivePipeSignals();

// Raises the soft limit on open descriptors to the hard limit, so that idle
// connections of another local program do not run the service out of them
// under a low default soft limit.
void raiseOpenFileLimit();

// How many connections the service can hold at once, at most `wanted`: the
// descriptor limit less a reserve for the rest of the service (log file,
// smart-card service, dialogs), when that limit leaves room for the reserve.
// Windows has no such limit.
std::size_t connectionRoom(std::size_t wanted);

// Sets the allocator up so that large buffers go back to the system when
// they are freed.
void tuneAllocator();

// Hands freed memory back to the system, after a connection that held a
// large request or once a burst of connections has closed.
void giveMemoryBack();

// The processors this process may run on (at least 1): on Linux those of its
// affinity mask, so that a service pinned to some of them counts only those.
unsigned usableProcessors();

}  // namespace ordivex
