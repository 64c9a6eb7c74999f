// Runs a helper program of the system (certutil, security, systemctl) without
// a shell, found on PATH, with a time limit.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace ordivex {

struct ToolAnswer {
  int status = 0;      // exit status
  std::string output;  // standard output, its first 4 KiB
};

// Whether PATH names an executable file of that name.
bool onPath(std::string_view program);

// argv[0] found on PATH, run with argv; its exit status and output, or why
// it did not run to its end: "<command line>: <reason>".
Expected<ToolAnswer> runTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The words joined by blanks, for messages.
std::string commandLine(const std::vector<std::string>& argv);

}  // namespace ordivex
