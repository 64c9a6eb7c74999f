// The program's entry: settings, command words, the service start.
#pragma once

#include "endpoints/service.h"
#include "transport/server_limits.h"
#include "transport/tls_session.h"

namespace ordivex {

// Runs the program; returns an exit status only after a command word. The
// server keeps to limits (tests shorten its time-outs).
int ordivexMain(int argc, char** argv, const ServerLimits& limits = {});

// `ordivex doctor [--json]`: prints every check's line (or one JSON array)
// and ends the process, with status 1 when a check failed.
[[noreturn]] void runDoctor(const Settings& settings, bool json);

// The start step of the service: serves until the process ends, over TLS
// too when tls is given.
[[noreturn]] void run(const Service& service, const ServerLimits& limits = {},
                      TlsContext* tls = nullptr);

}  // namespace ordivex
