/*
 * Goes from the smart-card service to its readers to their cards, and stops at the first level
 * that leaves nothing further to look at. One context serves the whole walk. A single look fills
 * the reader states, and cardLine then connects only to readers whose state shows a card.
 */
#include "doctor/card_check.h"

#include "card/eid_file_read.h"
#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

namespace {

CheckResult cardLine(pcsc::ApiContext& context, const pcsc::ReaderState& state) {
  const std::string& reader = state.name;
  if (!state.cardPresent()) {
    return skipped("card", noCardLine(reader), std::string(kInsertCardAdvice));
  }
  // The ATR comes from the reader state, not from a connection, so the failure lines below can
  // still name the card.
  const std::string atr = atrText(hexBytes(state.atr));
  auto card = context.connect(state.name);
  if (!card) {
    return failed("card", cardNotConnectedLine(reader, atr, pcsc::resultName(card.error())),
                  std::string(kReinsertCardAdvice));
  }
  const CardResult<unsigned> sw = identitySelectStatus(**card);
  if (!sw) {
    return failed("card", cardSilentLine(reader, atr, sw.error().detail),
                  std::string(kReinsertOrOtherReaderAdvice));
  }
  // 0x9000 is the ISO 7816 status for success; a card without the file may answer 6A82 instead.
  if (*sw != 0x9000) {
    return failed("card", notEidLine(reader, atr, *sw), std::string(kInsertEidAdvice));
  }
  return passed("card", eidLine(reader, atr));
}

}  // namespace

std::string hexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // char may be signed: without the cast a byte from 0x80 up could give a negative index. 0x3B
    // gives "3B".
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

CheckResults checkCards(pcsc::Api& api) {
  CheckResults out;
  auto context = api.establish();
  if (!context) {
    out.push_back(failed("pcsc", pcscSilentLine(pcsc::resultName(context.error())), pcscAdvice()));
    return out;
  }
  out.push_back(passed("pcsc", std::string(kPcscAnswers)));
  auto names = (*context)->listReaders();
  if (!names || names->empty()) {
    // An empty list and the noReaders error both mean that no reader is there; other errors are
    // reported by name.
    if (!names && names.error() != pcsc::Result::noReaders) {
      out.push_back(
          failed("readers", readersUnlistedLine(pcsc::resultName(names.error())), pcscAdvice()));
    } else {
      out.push_back(failed("readers", std::string(kNoReader), std::string(kPlugReaderAdvice)));
    }
    return out;
  }
  std::vector<pcsc::ReaderState> states;
  for (const auto& n : *names) {
    pcsc::ReaderState s;
    s.name = n;
    states.push_back(std::move(s));
  }
  // A limit of zero makes this a look at the present state, so a timeout is no failure and the
  // states are used as they stand.
  if (auto looked = (*context)->waitForChange(states, std::chrono::milliseconds(0)); !looked) {
    if (looked.error() != pcsc::Result::timeout) {
      out.push_back(
          failed("readers", readersUnreadableLine(pcsc::resultName(looked.error())), pcscAdvice()));
      return out;
    }
  }
  std::string list;
  for (const auto& n : *names) list += (list.empty() ? "" : ", ") + quotedName(n);
  out.push_back(passed("readers", readersLine(names->size(), list)));
  for (const auto& s : states) out.push_back(cardLine(**context, s));
  return out;
}

}  // namespace ordivex::doctor
