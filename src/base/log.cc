/*
 * Writes time-stamped lines to standard error and hands the same text to an optional copy
 * function. The line is built before the lock is taken, then written and copied under it, so both
 * places get the lines in the same order. The mutex is not recursive, so the copy function must
 * not log.
 */
#include "base/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "base/file_io.h"

namespace ordivex {

namespace {

LogCopy logCopy = nullptr;

// Takes 0 to 99 and pads with a zero: 7 gives "07".
void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + (v / 10) % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

// Fills all 20 bytes and adds no terminator, so the result must be used with its length.
void formatLogPrefix(const LocalTime& t, char out[20]) {
  const int y = t.year;
  out[0] = static_cast<char>('0' + (y / 1000) % 10);
  out[1] = static_cast<char>('0' + (y / 100) % 10);
  out[2] = static_cast<char>('0' + (y / 10) % 10);
  out[3] = static_cast<char>('0' + y % 10);
  out[4] = '/';
  put2(out + 5, t.month);
  out[7] = '/';
  put2(out + 8, t.day);
  out[10] = ' ';
  put2(out + 11, t.hour);
  out[13] = ':';
  put2(out + 14, t.minute);
  out[16] = ':';
  put2(out + 17, t.second);
  out[19] = ' ';
}

void logLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char prefix[20];
  // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  formatLogPrefix({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec},
                  prefix);
  std::string line;
  line.reserve(sizeof prefix + message.size() + 1);
  line.append(prefix, sizeof prefix);
  line.append(message);
  line.push_back('\n');
  // One write(2) per line, under a lock so that a line longer than what the
  // kernel writes atomically still never mixes with another.
  static std::mutex mu;
  const std::lock_guard<std::mutex> lock(mu);
  writeAll(STDERR_FILENO, line);
  if (logCopy != nullptr) logCopy(line);
}

void setLogCopy(LogCopy copy) { logCopy = copy; }

void logFatal(std::string_view message) {
  logLine(message);
  // _Exit runs no destructors or atexit handlers, which could disturb threads still at work.
  std::_Exit(1);
}

}  // namespace ordivex
