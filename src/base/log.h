// The service's logger: one line per message on standard error, prefixed with
// the local date and time as "YYYY/MM/DD HH:MM:SS ". Each line goes out in a
// single write, so lines from many threads never mix.
#pragma once

#include <string_view>

namespace ordivex {

void logLine(std::string_view message);

// Writes the line, then ends the process with exit status 1.
[[noreturn]] void logFatal(std::string_view message);

// A second place for every whole line (line feed included), called after the
// write to standard error with the logger's lock held; nullptr for none. Set
// once, before the service starts its threads (log_file.h sets it).
using LogCopy = void (*)(std::string_view line);
void setLogCopy(LogCopy copy);

// The prefix for the given local time, exposed for tests.
struct LocalTime {
  int year, month, day, hour, minute, second;
};
void formatLogPrefix(const LocalTime& t, char out[20]);

}  // namespace ordivex
