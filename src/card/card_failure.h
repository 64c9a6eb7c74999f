// A failed card read, file read or transmission, as a value: its kind, which
// code tells apart, the text the person is shown for it, and the detail the
// log gives.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"
#include "card/card_texts.h"

namespace ordivex {

enum class CardFailureKind {
  noPcsc,         // kErrorNoPcsc: the smart-card service cannot be used
  readFailed,     // kErrorReadFailed: a card was there, its files could not be read
  noCard,         // kErrorNoCard: no eID within the time allowed
  selectRefused,  // kErrorSelectFailed: the card refused a file's SELECT
  signFailed,     // kErrorSignFailed: the card refused a PIN or key command
};

// The text the person is shown for a kind.
constexpr std::string_view cardFailureText(CardFailureKind kind) {
  switch (kind) {
    case CardFailureKind::noPcsc:
      return kErrorNoPcsc;
    case CardFailureKind::readFailed:
      return kErrorReadFailed;
    case CardFailureKind::noCard:
      return kErrorNoCard;
    case CardFailureKind::selectRefused:
      return kErrorSelectFailed;
    case CardFailureKind::signFailed:
      return kErrorSignFailed;
  }
  return kErrorReadFailed;
}

// `detail` is what the log says about it: the PC/SC result or the status
// word, such as "SCARD_W_REMOVED_CARD" or "SELECT 6A82". Neither it nor the
// text ever holds card data.
struct CardFailure {
  CardFailure(CardFailureKind k, std::string d) : detail(std::move(d)), kind(k) {}

  std::string detail;
  CardFailureKind kind;

  std::string_view text() const { return cardFailureText(kind); }
};

template <class T>
using CardResult = Expected<T, CardFailure>;

inline Unexpected<CardFailure> cardFailure(CardFailureKind kind, std::string detail) {
  return {CardFailure{kind, std::move(detail)}};
}

}  // namespace ordivex
