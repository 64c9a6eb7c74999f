// The service with its time-outs shortened to a second or two, room for
// 128 connections and 16 handshakes an event thread, so that the end-to-end
// tests see the limits end connections without waiting minutes or opening
// thousands.
#include "app/app.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  ordivex::ServerLimits limits;
  limits.headerTime = 1s;
  limits.idleTime = 2s;
  limits.idleBufferTime = 100ms;
  limits.bodyStallTime = 1s;
  limits.bodyTime = 2s;
  limits.progressGrace = 200ms;
  limits.handshakes = 16;
  limits.sendStallTime = 1s;
  limits.connections = 128;
  // Two event threads whatever the machine, so that the cap is tested across both.
  limits.eventThreads = 2;
  return ordivex::ordivexMain(argc, argv, limits);
}
