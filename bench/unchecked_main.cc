// The service without the peer check of its accepted connections, for
// bench/peer_check_bench.sh alone: the same program otherwise, so that the
// two measured side by side differ by the check.
#include "app/app.h"

int main(int argc, char** argv) {
  ordivex::ServerLimits limits;
  limits.checkPeers = false;
  return ordivex::ordivexMain(argc, argv, limits);
}
