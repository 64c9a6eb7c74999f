#include "card/card_texts.h"

#include <string>

#include "base/text_join.h"

namespace ordivex {

std::string pcscUnavailableLine(std::string_view resultName) {
  return join({"[ordivex] PC/SC indisponible : ", resultName});
}

std::string cardReadFailedLine(std::string_view reader, std::string_view detail) {
  return join({"[ordivex] lecture de la carte impossible (", reader, ") : ", detail});
}

}  // namespace ordivex
