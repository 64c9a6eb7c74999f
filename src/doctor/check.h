// What one check of `ordivex doctor` found: a plain value, made by the checks
// and printed in one place (report.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace ordivex::doctor {

enum class Status { ok, fail, skip };

struct CheckResult {
  std::string check;  // a short stable name for scripts, such as "service"
  Status status = Status::ok;
  std::string detail;  // what was found, in French
  std::string advice;  // fail: what to do; skip: why it does not apply; ok: empty

  bool operator==(const CheckResult&) const = default;
};

using CheckResults = std::vector<CheckResult>;

inline CheckResult passed(std::string check, std::string detail) {
  return {std::move(check), Status::ok, std::move(detail), {}};
}
inline CheckResult failed(std::string check, std::string detail, std::string advice) {
  return {std::move(check), Status::fail, std::move(detail), std::move(advice)};
}
inline CheckResult skipped(std::string check, std::string detail, std::string why) {
  return {std::move(check), Status::skip, std::move(detail), std::move(why)};
}

// How long any one probe (a socket, the smart-card service, a program run)
// may take before doctor reports it and goes on.
inline constexpr std::chrono::milliseconds kProbeLimit{3000};

}  // namespace ordivex::doctor
