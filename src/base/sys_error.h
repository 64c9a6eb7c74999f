// The text of a failed system call, in one wording for the whole service:
// "<operation> <path>: <reason>", or "<operation>: <reason>" without a path.
// The reason is the system's own (strerror) with its first letter in lower
// case, as in "open /x/y.plist: permission denied".
#pragma once

#include <string>
#include <string_view>

namespace ordivex {

// The system's reason for err, first letter in lower case.
std::string systemReason(int err);

std::string sysErrorText(std::string_view operation, std::string_view path, int err);

}  // namespace ordivex
