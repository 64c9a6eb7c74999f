// The main of test programs that need a private pcscd: outside one, the
// program runs itself again through tests/with_pcscd.sh, so that ctest gives
// each test a pcscd of its own and runs them in parallel. Listing the tests
// needs no pcscd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_card.h"

int main(int argc, char** argv) {
  // Outside its own pcscd, the program runs itself again through
  // with_pcscd.sh. Listing the tests needs no pcscd.
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--gtest_list_tests") listing = true;
  }
  if (!listing && !ordivex::testing::besidePrivatePcscd()) {
#ifdef PCSCD_USB_READER
    // This program's pcscd can also see a USB reader come and go.
    ::setenv("ORDIVEX_PCSCD_USB_READER", "1", 1);
#endif
    std::vector<char*> args;
    std::string script = WITH_PCSCD_SCRIPT;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args.push_back(script.data());
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(script.c_str(), args.data());
    std::perror("cannot run " WITH_PCSCD_SCRIPT);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
