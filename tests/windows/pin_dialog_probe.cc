// pin_dialog_probe: shows the service's PIN dialog (a PIN asked for again
// after a wrong one) and prints how it ended: "typed <PIN>", "cancelled",
// "unavailable", or "gone" once the caller gave up (--give-up-after
// SECONDS). A test program: it prints what was typed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/pin_dialog.h"

int main(int argc, char** argv) {
  using namespace ordivex;
  int giveUpAfter = 0;
  if (argc == 3 && std::strcmp(argv[1], "--give-up-after") == 0) giveUpAfter = std::atoi(argv[2]);
  PinPrompt prompt;
  prompt.origin = "http://localhost:3000";
  prompt.holder = "Élise Anaïs Lemaître";
  prompt.triesLeft = 2;
  const auto start = std::chrono::steady_clock::now();
  const auto gaveUp = [&] {
    return giveUpAfter > 0 &&
           std::chrono::steady_clock::now() - start > std::chrono::seconds(giveUpAfter);
  };
  const PinAnswer answer = askPin(prompt, gaveUp, std::chrono::seconds(60));
  switch (answer.reply) {
    case PinReply::typed:
      std::printf("typed %.*s\n", static_cast<int>(answer.pin.view().size()),
                  answer.pin.view().data());
      break;
    case PinReply::cancelled:
      std::puts("cancelled");
      break;
    case PinReply::unavailable:
      std::puts("unavailable");
      break;
    case PinReply::gone:
      std::puts("gone");
      break;
  }
  return 0;
}
