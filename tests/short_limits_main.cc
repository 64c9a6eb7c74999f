// The service with its time-outs shortened to a second or two, so that the
// end-to-end tests see them end connections without waiting minutes.
#include "app/app.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  ordivex::ServerLimits limits;
  limits.headerTime = 1s;
  limits.idleTime = 2s;
  limits.bodyStallTime = 1s;
  return ordivex::ordivexMain(argc, argv, limits);
}
