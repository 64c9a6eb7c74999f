// Printing the checks' results: one French line each, or one JSON object.
#pragma once

#include <string>

#include "doctor/check.h"

namespace ordivex::doctor {

// "[ok] <detail>", "[!!] <detail> → <advice>" or "[--] <detail> (<why>)"; a
// failure or skip without advice is its detail alone after the mark.
std::string formatLine(const CheckResult& result);

// Every line, each ended by a line feed.
std::string formatText(const CheckResults& results);

// The form of the JSON report; it grows only by new members while it stays 1.
inline constexpr int kJsonVersion = 1;

// {"version":1,"status":"ok"|"fail","checks":[{"check":…,"status":"ok"|"fail"|
// "skip","detail":…,"advice":…,"reason":…},…]} and a line feed. The overall
// status is "fail" when any check failed (exit status 1). advice (what to do)
// is empty unless the check failed, reason (why it does not apply) unless it
// was skipped.
std::string formatJson(const CheckResults& results);

// 1 when any result failed, else 0.
int exitStatus(const CheckResults& results);

}  // namespace ordivex::doctor
