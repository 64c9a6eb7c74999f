#include "dialog/dialog_texts.h"

namespace ordivex {

namespace {

// Each title's dash is the em dash, with a blank on each side.
constexpr DialogTexts kFrench{
    kDialogTitle, kDialogFirstParagraph, kDialogSecondParagraph, kRefuseButton, kApproveButton,
};
static_assert(kFrench.firstParagraph.size() + 2 + kFrench.secondParagraph.size() ==
              kDialogMessageTemplate.size());

constexpr DialogTexts kDutch{
    "ZentaVolta — kaartlezer",
    "%s wil de identiteitskaart in uw kaartlezer lezen.",
    "Sta dit alleen toe als u er net zelf om gevraagd hebt in ZentaVolta.",
    "Weigeren",
    "Toestaan",
};

constexpr DialogTexts kGerman{
    "ZentaVolta — Kartenleser",
    "%s möchte den Personalausweis in Ihrem Kartenleser lesen.",
    "Erlauben Sie dies nur, wenn Sie es gerade selbst in ZentaVolta angefordert haben.",
    "Ablehnen",
    "Erlauben",
};

constexpr DialogTexts kEnglish{
    "ZentaVolta — card reader",
    "%s wants to read the identity card in your card reader.",
    "Only allow this if you have just asked for it yourself in ZentaVolta.",
    "Deny",
    "Allow",
};

}  // namespace

const DialogTexts& dialogTexts(DeskLanguage language) {
  switch (language) {
    case DeskLanguage::nl:
      return kDutch;
    case DeskLanguage::de:
      return kGerman;
    case DeskLanguage::en:
      return kEnglish;
    case DeskLanguage::fr:
      break;
  }
  return kFrench;
}

}  // namespace ordivex
