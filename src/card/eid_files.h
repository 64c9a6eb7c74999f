// The files of a Belgian eID that the service reads: where each is on the
// card, how many READ BINARY commands it may take, and a set of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ordivex {

// In the order a card read reads them.
enum class EidFile : unsigned {
  identity,                     // 3F00 DF01 4031
  identitySignature,            // 3F00 DF01 4032
  address,                      // 3F00 DF01 4033
  addressSignature,             // 3F00 DF01 4034
  photo,                        // 3F00 DF01 4035, a JPEG of about 3 KB
  nationalRegisterCertificate,  // 3F00 DF00 503C, DER
};
inline constexpr std::size_t kEidFileCount = 6;

// File identifiers in DF01 under the master file.
inline constexpr std::uint16_t kIdentityFile = 0x4031;
inline constexpr std::uint16_t kAddressFile = 0x4033;

// Most READ BINARY commands per file, repeats after 6CXX not counted: 16
// for the identity files (4 KB), 64 for the photo (16 KB).
inline constexpr int kMaxReadsPerFile = 16;
inline constexpr int kMaxReadsPerPhoto = 64;

struct CardFilePlace {
  std::string_view path;  // the SELECT's data: the file's path from the master file
  int maxReads;
};

inline constexpr CardFilePlace cardFilePlace(EidFile file) {
  using namespace std::string_view_literals;
  switch (file) {
    case EidFile::identity:
      return {"\x3F\x00\xDF\x01\x40\x31"sv, kMaxReadsPerFile};
    case EidFile::identitySignature:
      return {"\x3F\x00\xDF\x01\x40\x32"sv, kMaxReadsPerFile};
    case EidFile::address:
      return {"\x3F\x00\xDF\x01\x40\x33"sv, kMaxReadsPerFile};
    case EidFile::addressSignature:
      return {"\x3F\x00\xDF\x01\x40\x34"sv, kMaxReadsPerFile};
    case EidFile::photo:
      return {"\x3F\x00\xDF\x01\x40\x35"sv, kMaxReadsPerPhoto};
    case EidFile::nationalRegisterCertificate:
      return {"\x3F\x00\xDF\x00\x50\x3C"sv, kMaxReadsPerFile};
  }
  return {};
}

// A set of the files above.
class EidFileSet {
 public:
  constexpr EidFileSet() = default;
  constexpr EidFileSet(std::initializer_list<EidFile> files) {
    for (const EidFile f : files) bits_ |= bit(f);
  }
  static constexpr EidFileSet all() {
    EidFileSet s;
    s.bits_ = (1u << kEidFileCount) - 1;
    return s;
  }

  constexpr bool has(EidFile f) const { return (bits_ & bit(f)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  // Every file of `other` is in this set.
  constexpr bool covers(EidFileSet other) const { return (other.bits_ & ~bits_) == 0; }
  constexpr EidFileSet operator|(EidFileSet other) const {
    EidFileSet s;
    s.bits_ = bits_ | other.bits_;
    return s;
  }
  constexpr bool operator==(const EidFileSet&) const = default;

 private:
  static constexpr unsigned bit(EidFile f) { return 1u << static_cast<unsigned>(f); }
  unsigned bits_ = 0;
};

// The files /eid reads: identity and address.
inline constexpr EidFileSet kRecordFiles{EidFile::identity, EidFile::address};

// The content of the files one read gave, as the card holds them; a file
// not read is empty.
struct EidFiles {
  std::array<std::string, kEidFileCount> content;

  std::string& operator[](EidFile f) { return content[static_cast<unsigned>(f)]; }
  const std::string& operator[](EidFile f) const { return content[static_cast<unsigned>(f)]; }
};

}  // namespace ordivex
