// Reads the small JSON bodies that pages post: one object whose members are
// all strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ordivex {

// The members of a JSON object (RFC 8259) whose values are all strings, by
// name, their escapes decoded. None for anything else: another JSON value,
// a member that is not a string, a name given twice, text after the object,
// bytes that are not UTF-8, an unpaired surrogate escape, nesting.
std::optional<std::map<std::string, std::string>> parseStringObject(std::string_view text);

}  // namespace ordivex
