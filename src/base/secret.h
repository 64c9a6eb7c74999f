// Bytes that must not outlive their use (the holder's PIN): wiped when they
// go, never copied.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ordivex {

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipeBytes(void* data, std::size_t size);

// Wipes the whole buffer of text (its capacity, not only its size), then
// empties it.
void wipe(std::string& text);

class Secret {
 public:
  Secret() = default;
  // Takes the text's bytes; the text is wiped.
  explicit Secret(std::string& text);
  ~Secret() { wipe(bytes_); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;

  std::string_view view() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

 private:
  std::string bytes_;
};

}  // namespace ordivex
