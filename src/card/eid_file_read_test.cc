#include "card/eid_file_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace ordivex {
namespace {

using namespace std::string_literals;

// A card whose answers are written in advance; it records the commands.
class ScriptedChannel : public CardChannel {
 public:
  explicit ScriptedChannel(std::vector<CardResult<std::string>> answers)
      : answers_(answers.begin(), answers.end()) {}

  CardResult<std::string> transmit(std::string_view command) override {
    commands.emplace_back(command);
    if (answers_.empty()) return cardFailure(CardFailureKind::readFailed, "no more answers");
    CardResult<std::string> r = std::move(answers_.front());
    answers_.pop_front();
    return r;
  }

  std::vector<std::string> commands;

 private:
  std::deque<CardResult<std::string>> answers_;
};

CardResult<std::string> answer(std::string data, std::string sw) { return data + sw; }
CardResult<std::string> status(std::string sw) { return sw; }
CardResult<std::string> failure() {
  return cardFailure(CardFailureKind::readFailed, "SCARD_W_REMOVED_CARD");
}

const std::string kOk = "\x90\x00"s;

// Distinct bytes, so that a block read at the wrong offset shows.
std::string fileBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
  return s;
}

std::string select(std::uint16_t id) {
  return "\x00\xA4\x08\x0C\x06\x3F\x00\xDF\x01"s + static_cast<char>(id >> 8) +
         static_cast<char>(id & 0xFF);
}

std::string readBinary(std::size_t offset, unsigned char le = 0) {
  return "\x00\xB0"s + static_cast<char>(offset >> 8) + static_cast<char>(offset & 0xFF) +
         static_cast<char>(le);
}

struct FileCase {
  const char* name;
  std::vector<CardResult<std::string>> answers;
  std::vector<std::string> wantCommands;
  bool wantOk;
  std::string wantContent;
  std::string wantError;
};

// Answers and commands for a file read 256 bytes at a time, block by block.
void addBlocks(FileCase& c, const std::string& file, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i) {
    c.answers.push_back(answer(file.substr(i * 256, 256), kOk));
    c.wantCommands.push_back(readBinary(i * 256));
  }
}

std::vector<FileCase> fileCases() {
  const std::string f158 = fileBytes(158), f300 = fileBytes(300), f512 = fileBytes(512),
                    f5000 = fileBytes(5000);
  std::vector<FileCase> cases;

  cases.push_back({"6C9E asks for the 158 bytes that remain",
                   {status(kOk), status("\x6C\x9E"), answer(f158, kOk)},
                   {select(kIdentityFile), readBinary(0), readBinary(0, 0x9E)},
                   true,
                   f158,
                   {}});

  FileCase c300{"300 bytes: a full block, then 6C2C at 256",
                {status(kOk)},
                {select(kIdentityFile)},
                true,
                f300,
                {}};
  addBlocks(c300, f300, 1);
  c300.answers.push_back(status("\x6C\x2C"));
  c300.answers.push_back(answer(f300.substr(256), kOk));
  c300.wantCommands.push_back(readBinary(256));
  c300.wantCommands.push_back(readBinary(256, 0x2C));
  cases.push_back(c300);

  FileCase c512{"512 bytes, the read at 512 answers 6B00",
                {status(kOk)},
                {select(kIdentityFile)},
                true,
                f512,
                {}};
  addBlocks(c512, f512, 2);
  c512.answers.push_back(status("\x6B\x00"s));
  c512.wantCommands.push_back(readBinary(512));
  cases.push_back(c512);

  FileCase c512b{"512 bytes, the read at 512 answers no data",
                 {status(kOk)},
                 {select(kIdentityFile)},
                 true,
                 f512,
                 {}};
  addBlocks(c512b, f512, 2);
  c512b.answers.push_back(status(kOk));
  c512b.wantCommands.push_back(readBinary(512));
  cases.push_back(c512b);

  // 16 reads are the cap: a 17th that still gives data is a file cut short,
  // a failure; one that finds the end (6B00, or no data) is a whole file.
  FileCase c5000{"over 4096 bytes: a failure, not the first 4096",
                 {status(kOk)},
                 {select(kIdentityFile)},
                 false,
                 "",
                 "READ BINARY: file longer than 4096 bytes"};
  addBlocks(c5000, f5000, 17);
  cases.push_back(c5000);
  FileCase c4097{"4097 bytes: the byte past the cap asked for by 6C01",
                 {status(kOk)},
                 {select(kIdentityFile)},
                 false,
                 "",
                 "READ BINARY: file longer than 4096 bytes"};
  const std::string f4097 = fileBytes(4097);
  addBlocks(c4097, f4097, 16);
  c4097.answers.push_back(status("\x6C\x01"));
  c4097.answers.push_back(answer(f4097.substr(4096), kOk));
  c4097.wantCommands.push_back(readBinary(4096));
  c4097.wantCommands.push_back(readBinary(4096, 0x01));
  cases.push_back(c4097);
  for (const char* end : {"\x6B\x00", "\x90\x00"}) {
    FileCase c4096{"exactly 4096 bytes: the read past the cap finds the end",
                   {status(kOk)},
                   {select(kIdentityFile)},
                   true,
                   f5000.substr(0, 4096),
                   {}};
    addBlocks(c4096, f5000, 16);
    c4096.answers.push_back(status(std::string(end, 2)));
    c4096.wantCommands.push_back(readBinary(4096));
    cases.push_back(c4096);
  }

  // A card that refuses the first read of a file has not given it (a card
  // never activated answers so); 6B00 there is an empty file.
  for (const char* sw : {"\x69\x82", "\x6A\x82", "\x6A\x87", "\x69\x86", "\x6D\x00"}) {
    const std::string word(sw, 2);
    char hex[5];
    std::snprintf(hex, sizeof hex, "%02X%02X", static_cast<unsigned char>(word[0]),
                  static_cast<unsigned char>(word[1]));
    cases.push_back({"error status on the first read fails the file",
                     {status(kOk), answer("xy", word)},
                     {select(kAddressFile), readBinary(0)},
                     false,
                     "",
                     std::string("READ BINARY ") + hex});
  }
  cases.push_back({"6B00 on the first read: an empty file",
                   {status(kOk), status("\x6B\x00"s)},
                   {select(kAddressFile), readBinary(0)},
                   true,
                   "",
                   {}});
  FileCase later{"error status after the first read ends the file",
                 {status(kOk)},
                 {select(kIdentityFile)},
                 true,
                 f512.substr(0, 256),
                 {}};
  addBlocks(later, f512, 1);
  later.answers.push_back(status("\x69\x82"));
  later.wantCommands.push_back(readBinary(256));
  cases.push_back(later);

  cases.push_back({"error status after a repeat ends the file",
                   {status(kOk), status("\x6C\x10"), status("\x6B\x00"s)},
                   {select(kAddressFile), readBinary(0), readBinary(0, 0x10)},
                   true,
                   "",
                   {}});

  // A reply without a whole status word is a transmission failure (pcsc-lite
  // reports success with nothing received when the card is pulled out).
  cases.push_back({"READ BINARY reply shorter than a status word",
                   {status(kOk), status("\x90")},
                   {select(kAddressFile), readBinary(0)},
                   false,
                   "",
                   "READ BINARY: reply of 1 byte"});
  FileCase emptyMidFile{
      "empty READ BINARY reply mid-file", {status(kOk)}, {select(kIdentityFile)}, false, "",
      "READ BINARY: reply of 0 bytes"};
  addBlocks(emptyMidFile, f512, 1);
  emptyMidFile.answers.push_back(status(""));
  emptyMidFile.wantCommands.push_back(readBinary(256));
  cases.push_back(emptyMidFile);
  cases.push_back({"empty reply to the repeat",
                   {status(kOk), status("\x6C\x9E"), status("")},
                   {select(kIdentityFile), readBinary(0), readBinary(0, 0x9E)},
                   false,
                   "",
                   "READ BINARY: reply of 0 bytes"});

  cases.push_back({"data before the SELECT status ignored",
                   {answer("\x6F\x00"s, kOk), answer("abc", kOk)},
                   {select(kAddressFile), readBinary(0)},
                   true,
                   "abc",
                   {}});

  FileCase midFile{
      "transmission failure mid-file", {status(kOk)}, {select(kIdentityFile)}, false, "",
      "SCARD_W_REMOVED_CARD"};
  addBlocks(midFile, f512, 1);
  midFile.answers.push_back(failure());
  midFile.wantCommands.push_back(readBinary(256));
  cases.push_back(midFile);

  cases.push_back({"transmission failure on the repeat",
                   {status(kOk), status("\x6C\x9E"), failure()},
                   {select(kIdentityFile), readBinary(0), readBinary(0, 0x9E)},
                   false,
                   "",
                   "SCARD_W_REMOVED_CARD"});

  cases.push_back({"transmission failure on SELECT",
                   {failure()},
                   {select(kIdentityFile)},
                   false,
                   "",
                   "SCARD_W_REMOVED_CARD"});

  cases.push_back({"SELECT refused",
                   {status("\x6A\x82")},
                   {select(kIdentityFile)},
                   false,
                   "",
                   std::string(kErrorSelectFailed) + " / SELECT 6A82"});

  cases.push_back({"SELECT answer without status word",
                   {status("")},
                   {select(kIdentityFile)},
                   false,
                   "",
                   "SELECT: reply of 0 bytes"});
  return cases;
}

TEST(ReadCardFileTest, SendsTheFewestCommandsAndKeepsTheContent) {
  for (const FileCase& c : fileCases()) {
    ScriptedChannel card(c.answers);
    const std::uint16_t id =
        c.wantCommands.front() == select(kAddressFile) ? kAddressFile : kIdentityFile;
    const CardResult<std::string> r = readCardFile(card, id);
    EXPECT_EQ(r.ok(), c.wantOk) << c.name;
    EXPECT_EQ(r ? *r : "", c.wantContent) << c.name;
    // A failure of the read is told by its detail for the log (the PC/SC
    // name, the status word); a refused SELECT by its own text and the detail.
    const std::string error = r ? ""
                              : r.error().kind == CardFailureKind::readFailed
                                  ? r.error().detail
                                  : std::string(r.error().text()) + " / " + r.error().detail;
    EXPECT_EQ(error, c.wantError) << c.name;
    EXPECT_EQ(card.commands, c.wantCommands) << c.name;
  }
}

TEST(ReadCardFileTest, CommandBytes) {
  EXPECT_EQ(select(kIdentityFile), "\x00\xA4\x08\x0C\x06\x3F\x00\xDF\x01\x40\x31"s);
  EXPECT_EQ(select(kAddressFile), "\x00\xA4\x08\x0C\x06\x3F\x00\xDF\x01\x40\x33"s);
  EXPECT_EQ(readBinary(0x0F00, 0x9E), "\x00\xB0\x0F\x00\x9E"s);
}

}  // namespace
}  // namespace ordivex
