/*
 * Turns check results into text lines or one JSON object, and into the program's exit status.
 * formatText joins what formatLine gives for each result, while formatJson takes its overall
 * status from exitStatus, so the two cannot disagree.
 */
#include "doctor/report.h"

#include <algorithm>

#include "base/build_config.h"
#include "base/json_writer.h"
#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

namespace {

std::string_view statusName(Status s) {
  switch (s) {
    case Status::ok:
      return "ok";
    case Status::fail:
      return "fail";
    case Status::skip:
      return "skip";
  }
  // Reached only by a value outside the enum, which is reported as a failure rather than as ok.
  return "fail";
}

}  // namespace

std::string formatLine(const CheckResult& r) {
  switch (r.status) {
    case Status::ok:
      return okLine(r.detail);
    case Status::fail:
      return failLine(r.detail, r.advice);
    case Status::skip:
      return skipLine(r.detail, r.advice);
  }
  return {};
}

std::string formatText(const CheckResults& results) {
  std::string out;
  for (const auto& r : results) out += formatLine(r) + "\n";
  return out;
}

std::string formatJson(const CheckResults& results) {
  // The outer object is joined by hand and only the checks go through JsonWriter, so
  // kServiceVersion must hold nothing that JSON needs escaped.
  std::string out = "{\"version\":" + std::to_string(kJsonVersion) + ",\"status\":\"";
  out += exitStatus(results) == 0 ? "ok" : "fail";
  // Which program made the report, for the support that collects many.
  out += "\",\"ordivex\":\"" + std::string(kServiceVersion) + "\",\"checks\":[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CheckResult& r = results[i];
    // What to do belongs to a failure, why it does not apply to a skip.
    const std::string_view none;
    // Both advice and reason are written each time, empty where they do not apply, so every check
    // has the same five members.
    JsonWriter w;
    w.beginObject()
        .member("check", r.check)
        .member("status", statusName(r.status))
        .member("detail", r.detail)
        .member("advice", r.status == Status::fail ? std::string_view(r.advice) : none)
        .member("reason", r.status == Status::skip ? std::string_view(r.advice) : none)
        .endObject();
    if (i > 0) out += ",";
    out += w.str();
  }
  out += "]}\n";
  return out;
}

int exitStatus(const CheckResults& results) {
  // A skip does not count as a failure, and an empty list gives 0.
  return std::any_of(results.begin(), results.end(),
                     [](const CheckResult& r) { return r.status == Status::fail; })
             ? 1
             : 0;
}

}  // namespace ordivex::doctor
