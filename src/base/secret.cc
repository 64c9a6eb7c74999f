#include "base/secret.h"

namespace ordivex {

void wipeBytes(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

void wipe(std::string& text) {
  // The capacity past the size may hold an earlier, longer content.
  text.resize(text.capacity());
  wipeBytes(text.data(), text.size());
  text.clear();
}

Secret::Secret(std::string& text) {
  // Copied into a buffer reserved first, so that no reallocation leaves a
  // copy behind, then the source wiped.
  bytes_.reserve(text.size() < 32 ? 32 : text.size());
  bytes_.append(text);
  wipe(text);
}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { wipe(other.bytes_); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    wipe(other.bytes_);
  }
  return *this;
}

}  // namespace ordivex
