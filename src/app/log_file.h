// A copy of the log in a file, for systems where standard error is lost (a
// macOS launch agent throws it away). The file is capped: when the next line
// would take it past the cap it becomes "<file>.1" (an older ".1" goes) and a
// new file begins. Made 0600, as it names paths and origins. Writing to it
// never stops the service: a failure loses the line in the file alone, and
// the next line tries again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ordivex {

inline constexpr std::uint64_t kLogFileCap = 1024 * 1024;

// For tests only: ORDIVEX_TEST_LOG_FILE names the file (on every platform)
// and ORDIVEX_TEST_LOG_FILE_CAP sets its cap in bytes.
inline constexpr char kTestLogFileVar[] = "ORDIVEX_TEST_LOG_FILE";
inline constexpr char kTestLogFileCapVar[] = "ORDIVEX_TEST_LOG_FILE_CAP";

// The platform's log file, or the empty text where standard error is kept
// (Linux: the journal under systemd). One definition per platform.
std::string platformLogFile();

// Where the log goes, in a sentence for --help. One definition per platform.
std::string logPlaces();

// From now on logLine also appends to the file that the test setting or the
// platform names; nothing when neither names one. Called once, before the
// service starts its threads.
void startLogFile();

}  // namespace ordivex
