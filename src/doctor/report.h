// Printing the checks' results: one French line each, or one JSON array.
#pragma once

#include <string>

#include "doctor/check.h"

namespace ordivex::doctor {

// "[ok] <detail>", "[!!] <detail> → <advice>" or "[--] <detail> (<why>)"; a
// failure or skip without advice is its detail alone after the mark.
std::string formatLine(const CheckResult& result);

// Every line, each ended by a line feed.
std::string formatText(const CheckResults& results);

// [{"check":…,"status":"ok"|"fail"|"skip","detail":…,"advice":…},…] and a
// line feed.
std::string formatJson(const CheckResults& results);

// 1 when any result failed, else 0.
int exitStatus(const CheckResults& results);

}  // namespace ordivex::doctor
