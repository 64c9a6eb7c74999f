// The configuration folder and its files, used only as far as they are the
// user's alone. The folder, and each file read from it, must be owned by the
// user and not writable by group or others; what the user owns and is too
// open is repaired (one log line each), what someone else owns is not used.
// The machine-wide folder follows the same rules with root as the owner,
// and is never repaired.
// Files are opened without following a symbolic link and without blocking,
// must be regular files, and are read up to a size cap.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace ordivex {

// The log lines gathered at start, written by the start-up report.
using Warnings = std::vector<std::string>;

// Why a file of the folder was not read.
struct FileRefusal {
  enum class Kind {
    missing,     // no such file: quietly none
    unreadable,  // the system refused to open or read it: quietly none
    refused,     // a symbolic link, no regular file, too large
    untrusted,   // someone else's, in someone else's folder, or too open
  };
  Kind kind;
  std::string reason;  // for refused and untrusted, as the warning shows it
};

// Whether modes that are too open are repaired (the service at start) or only
// looked at (`ordivex doctor`, which changes nothing): looked at, what would
// be repaired is untrusted instead.
enum class Repair { modes, none };

// Whose the folder and its files must be: the user running the service, or
// root (the machine-wide settings, which only an administrator may change).
enum class Owner { user, root };

class ConfigFolder {
 public:
  // Opens and checks the folder at path; a folder of the user's that group or
  // others may write is made 0700 (Repair::none: untrusted). A missing
  // folder is trusted: the service makes it itself, 0700.
  ConfigFolder(std::string path, Warnings& warnings, Repair repair = Repair::modes,
               Owner owner = Owner::user);
  ~ConfigFolder();
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

  const std::string& path() const { return path_; }
  bool trusted() const { return trusted_; }
  // Whether something is at the path (a folder, or anything that is not
  // missing).
  bool found() const;

  // What becomes of a file of the user's that has a forbidden mode bit.
  enum class TooOpen {
    repair,  // the bits are taken away (logged) and the file is read
    refuse,  // the file is untrusted: a secret others could read may have leaked
  };

  // The content of the file `name` in the folder, of at most `cap` bytes.
  // Mode bits in `forbidden` are dealt with as tooOpen says (Repair::none:
  // left as they are); a file that keeps them, or that is someone else's,
  // is untrusted.
  Expected<std::string, FileRefusal> read(std::string_view name, std::size_t cap, mode_t forbidden,
                                          Warnings& warnings,
                                          TooOpen tooOpen = TooOpen::repair) const;

 private:
  std::string path_;
  int fd_ = -1;  // the open folder; -1 when missing or not openable
  int openError_ = 0;
  bool trusted_ = true;
  Repair repair_ = Repair::modes;
  Owner owner_ = Owner::user;
};

}  // namespace ordivex
