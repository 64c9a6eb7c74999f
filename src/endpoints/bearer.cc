#include "endpoints/bearer.h"

namespace ordivex {

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    // An empty asm that claims to change diff: the compiler can no longer
    // prove that the loop may stop early once diff is non-zero.
    __asm__ __volatile__("" : "+r"(diff));
  }
  return diff == 0;
}

bool tokenOK(const Request& req, bool allowNoToken, std::string_view pairingToken) {
  if (allowNoToken) return true;
  const auto it = req.find(http::field::authorization);
  if (it == req.end()) return false;
  const std::string_view value(it->value().data(), it->value().size());
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() < kScheme.size() || value.substr(0, kScheme.size()) != kScheme) return false;
  return constantTimeEqual(value.substr(kScheme.size()), pairingToken);
}

}  // namespace ordivex
