/*
 * Makes a uniquely named folder and deletes its tree with the object, ignoring errors then.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ordivex::testing {

namespace fs = std::filesystem;

namespace {

std::string tempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

TempDir::TempDir(std::string_view name) {
  std::string tmpl = tempBase() + "/ordivex-" + std::string(name) + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so path_ is taken afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again, whatever modes a test left behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped, as permissions would change their target; folders are opened up before
    // the next increment enters them.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

}  // namespace ordivex::testing
