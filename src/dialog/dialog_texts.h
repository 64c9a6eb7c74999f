// The approval dialog's texts: French, the service's own, and the same in
// each other language of the desk (dialog_texts.cc: Dutch, German and
// English say what the French says); the log line when the dialog cannot be
// shown.
#pragma once

#include <string_view>

#include "dialog/desk_language.h"

namespace ordivex {

// The approval dialog.
inline constexpr std::string_view kDialogTitle = "ZentaVolta — lecteur de cartes";
inline constexpr std::string_view kApproveButton = "Autoriser";
inline constexpr std::string_view kRefuseButton = "Refuser";

// The message's two paragraphs, the first with "%s" where the origin goes,
// and the whole message: the two with a blank line between.
inline constexpr std::string_view kDialogFirstParagraph =
    "%s souhaite lire la carte d'identité insérée dans votre lecteur.";
inline constexpr std::string_view kDialogSecondParagraph =
    "N'autorisez que si vous venez de le demander dans ZentaVolta.";
inline constexpr std::string_view kDialogMessageTemplate =
    "%s souhaite lire la carte d'identité insérée dans votre lecteur.\n\n"
    "N'autorisez que si vous venez de le demander dans ZentaVolta.";
static_assert(kDialogMessageTemplate.substr(0, kDialogFirstParagraph.size()) ==
              kDialogFirstParagraph);
static_assert(kDialogMessageTemplate.substr(kDialogFirstParagraph.size(), 2) == "\n\n");
static_assert(kDialogMessageTemplate.substr(kDialogFirstParagraph.size() + 2) ==
              kDialogSecondParagraph);

// The log line when the dialog cannot be shown: the start failure's text
// goes between the two parts.
inline constexpr std::string_view kLogDialogUnavailable =
    "[ordivex] dialogue d'autorisation indisponible (";
inline constexpr std::string_view kLogDialogUnavailableEnd = ") — refus";

struct DialogTexts {
  std::string_view title;
  std::string_view firstParagraph;  // with "%s" where the origin goes
  std::string_view secondParagraph;
  std::string_view refuse;   // the first button, the default one
  std::string_view approve;  // the second button, the only one that approves
};

const DialogTexts& dialogTexts(DeskLanguage language);

// The PIN dialog's texts in each language of the desk.
struct PinTexts {
  std::string_view title;
  std::string_view authenticate;  // "%s" the origin, then the holder
  std::string_view sign;          // "%s" the origin, then the holder, then the fingerprint
  std::string_view typePin;
  // The reader has a PIN pad: the PIN is typed there, not in the dialog.
  std::string_view typeOnPad;
  std::string_view wrongPin;  // "%d": the tries left
  std::string_view badForm;
  std::string_view blocked;
  std::string_view ok;
  std::string_view cancel;
};
const PinTexts& pinTexts(DeskLanguage language);

}  // namespace ordivex
