// The service with two event threads whatever the processors, its limits
// otherwise as shipped: the test command runs the card and events
// end-to-end tests against it under ThreadSanitizer, so that handlers
// running on both event threads at once are checked for races on a machine
// where the service itself would run one.
#include "app/app.h"

int main(int argc, char** argv) {
  ordivex::ServerLimits limits;
  limits.eventThreads = 2;
  return ordivex::ordivexMain(argc, argv, limits);
}
