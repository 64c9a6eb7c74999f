// Stand-in programs for a test: shell scripts found on PATH before the
// system's own, which keep their state in one folder.
#pragma once

#include <string>
#include <string_view>

#include "testing/temp_dir.h"

namespace ordivex::testing {

// A temporary folder whose bin/ comes first on PATH (then /usr/bin:/bin) and
// whose path is in FAKE_DIR while the object lives, for the scripts added to
// keep their state in; PATH is given back at the end.
class StandIns {
 public:
  explicit StandIns(std::string_view name);
  ~StandIns();
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // Writes `script` as the executable bin/<program>; false when it cannot.
  [[nodiscard]] bool add(std::string_view program, std::string_view script);
  // The folder (FAKE_DIR), with bin/ in it.
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string savedPath_;
};

}  // namespace ordivex::testing
