// The service with its time-outs shortened to a second or two and room for
// 128 connections, so that the end-to-end tests see the limits end
// connections without waiting minutes or opening thousands.
#include "app/app.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  ordivex::ServerLimits limits;
  limits.headerTime = 1s;
  limits.idleTime = 2s;
  limits.idleBufferTime = 100ms;
  limits.bodyStallTime = 1s;
  limits.sendStallTime = 1s;
  limits.connections = 128;
  // Two event threads whatever the machine, so that the cap is tested across both.
  limits.eventThreads = 2;
  return ordivex::ordivexMain(argc, argv, limits);
}
