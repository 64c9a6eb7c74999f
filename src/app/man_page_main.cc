// Writes the manual page ordivex.1 into the file its argument names; the
// build runs it to make the page it installs.
#include <cstdio>
#include <string>

#include "app/man_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ordivex_man_page OUTPUT\n", stderr);
    return 2;
  }
  const std::string page = ordivex::manPage(ordivex::manPageUsage());
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
