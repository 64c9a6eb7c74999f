// The approval dialog's texts in each language of the desk. French is the
// one of messages.h, byte for byte; Dutch, German and English say the same.
#pragma once

#include <string_view>

#include "dialog/desk_language.h"

namespace ordivex {

struct DialogTexts {
  std::string_view title;
  std::string_view firstParagraph;  // with "%s" where the origin goes
  std::string_view secondParagraph;
  std::string_view refuse;   // the first button, the default one
  std::string_view approve;  // the second button, the only one that approves
};

const DialogTexts& dialogTexts(DeskLanguage language);

}  // namespace ordivex
