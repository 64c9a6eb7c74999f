// The program's entry: settings, command words, the service start.
#pragma once

#include "service.h"

namespace ordivex {

// Runs the program; returns an exit status only after a command word.
int ordivexMain(int argc, char** argv);

// The start step of the service: serves until the process ends.
[[noreturn]] void run(const Service& service);

}  // namespace ordivex
