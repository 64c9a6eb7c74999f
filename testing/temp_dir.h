// A temporary folder for a test, removed with everything in it.
#pragma once

#include <string>
#include <string_view>

namespace ordivex::testing {

// A fresh folder under $TMPDIR (or /tmp), named ordivex-<name>-XXXXXX, and
// removed with its content, whatever modes a test left in it. Throws when
// no folder can be made.
class TempDir {
 public:
  explicit TempDir(std::string_view name = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ordivex::testing
