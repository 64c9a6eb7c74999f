// The texts of the base layer: why a child program could not be run, worded
// as Go words them (base_texts.cc).
#pragma once

#include <string>
#include <string_view>

namespace ordivex {

// A run asked for without a program.
inline constexpr std::string_view kExecNoProgram = "exec: no program";
// A program without a slash that the search path does not hold.
inline constexpr std::string_view kNotOnPath = "executable file not found in $PATH";

// `program` could not be started, and why: exec: "<program>": <reason>.
std::string execFailedText(std::string_view program, std::string_view reason);

// No program starts once the service stops.
std::string execStoppingText(std::string_view program);

// A call that failed, and the system's reason: "<call>: <reason>".
std::string callFailedText(std::string_view call, std::string_view reason);

}  // namespace ordivex
