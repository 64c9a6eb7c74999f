/*
 * Holds the wording of the approval and PIN dialogs in four languages as compile-time constants,
 * and picks one set by language, French being the fallback. The strings are matched to fields by
 * position, so each table must keep the same order as the others. Placeholders stay in the texts
 * and are filled in by the code that builds a dialog, which means that a translation must keep
 * their number, kind and order.
 */
#include "dialog/dialog_texts.h"

namespace ordivex {

namespace {

// Each title's dash is the em dash, with a blank on each side.
constexpr DialogTexts kFrench{
    kDialogTitle, kDialogFirstParagraph, kDialogSecondParagraph, kRefuseButton, kApproveButton,
};
// The 2 stands for the line feeds that dialogMessage puts between the paragraphs: 67 + 2 + 61 =
// 130 bytes. This compares sizes only; a change that keeps the size is caught by the test that
// compares the bytes.
static_assert(kFrench.firstParagraph.size() + 2 + kFrench.secondParagraph.size() ==
              kDialogMessageTemplate.size());

// The last two strings are the refusing label, then the approving one. Swapped, they would still
// compile, and the button that approves would read as a refusal. They must also differ from each
// other, as osascriptApproved tells the buttons apart by label.
constexpr DialogTexts kDutch{
    "ZentaVolta — kaartlezer",
    "%s wil de identiteitskaart in uw kaartlezer lezen.",
    "Sta dit alleen toe als u er net zelf om gevraagd hebt in ZentaVolta.",
    "Weigeren",
    "Toestaan",
};

// The dash and the "ö" are written directly, so this file must stay in UTF-8: the tests compare
// them byte for byte.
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

// In the two request texts the first "%s" is the one who asks and the second the person asked; the
// signing text has a third, for the document's fingerprint. All four languages keep this order, so
// one order of values fits them all. The count of tries is a "%d".
constexpr PinTexts kPinFrench{
    "ZentaVolta — code PIN",
    "%s demande que %s prouve son identité avec sa carte d'identité.",
    "%s demande que %s signe un document avec sa carte d'identité.\n\n"
    "Empreinte du document : %s",
    "Tapez votre code PIN seulement si vous venez de le demander vous-même dans ZentaVolta.",
    "Tapez votre code PIN sur le clavier du lecteur de cartes, seulement si vous venez de le "
    "demander vous-même dans ZentaVolta. Annulez sur le lecteur si ce n'est pas le cas.",
    "Code PIN erroné : il reste %d essai(s).",
    "Le code PIN compte de 4 à 12 chiffres.",
    "Le code PIN de la carte de %s est bloqué. Débloquez-le avec le code PUK à la commune.",
    "OK",
    "Annuler",
};

constexpr PinTexts kPinDutch{
    "ZentaVolta — pincode",
    "%s vraagt dat %s zich identificeert met de identiteitskaart.",
    "%s vraagt dat %s een document ondertekent met de identiteitskaart.\n\n"
    "Vingerafdruk van het document: %s",
    "Typ uw pincode alleen als u er net zelf om gevraagd hebt in ZentaVolta.",
    "Typ uw pincode op het toetsenbord van de kaartlezer, alleen als u er net zelf om gevraagd "
    "hebt in ZentaVolta. Annuleer anders op de kaartlezer.",
    "Verkeerde pincode: nog %d poging(en).",
    "De pincode telt 4 tot 12 cijfers.",
    "De pincode van de kaart van %s is geblokkeerd. Deblokkeer hem met de PUK-code bij de "
    "gemeente.",
    "OK",
    "Annuleren",
};

constexpr PinTexts kPinGerman{
    "ZentaVolta — PIN",
    "%s bittet %s, sich mit dem Personalausweis auszuweisen.",
    "%s bittet %s, ein Dokument mit dem Personalausweis zu unterschreiben.\n\n"
    "Fingerabdruck des Dokuments: %s",
    "Geben Sie Ihre PIN nur ein, wenn Sie es gerade selbst in ZentaVolta angefordert haben.",
    "Geben Sie Ihre PIN auf der Tastatur des Kartenlesers ein, nur wenn Sie es gerade selbst in "
    "ZentaVolta angefordert haben. Brechen Sie sonst am Kartenleser ab.",
    "Falsche PIN: noch %d Versuch(e).",
    "Die PIN hat 4 bis 12 Ziffern.",
    "Die PIN der Karte von %s ist gesperrt. Entsperren Sie sie mit dem PUK bei der Gemeinde.",
    "OK",
    "Abbrechen",
};

// The limits of 4 and 12 digits are written into the sentence of each language, so changing them
// means editing all four tables.
constexpr PinTexts kPinEnglish{
    "ZentaVolta — PIN",
    "%s asks %s to prove who they are with their identity card.",
    "%s asks %s to sign a document with their identity card.\n\n"
    "Document fingerprint: %s",
    "Type your PIN only if you have just asked for it yourself in ZentaVolta.",
    "Type your PIN on the card reader's keypad, only if you have just asked for it yourself in "
    "ZentaVolta. Otherwise, cancel on the reader.",
    "Wrong PIN: %d tries left.",
    "The PIN has 4 to 12 digits.",
    "The PIN of %s's card is blocked. Unblock it with the PUK code at the municipality.",
    "OK",
    "Cancel",
};

}  // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it.
const DialogTexts& dialogTexts(DeskLanguage language) {
  switch (language) {
    case DeskLanguage::nl:
      return kDutch;
    case DeskLanguage::de:
      return kGerman;
    case DeskLanguage::en:
      return kEnglish;
    case DeskLanguage::fr:
      // French leaves the switch instead of returning here, so a value outside the enumerators
      // also ends at a valid table. With no default label, a compiler can warn when a new language
      // has no case.
      break;
  }
  return kFrench;
}

// Follows the same scheme as dialogTexts; a new language needs a case in both, or its two dialogs
// would be in different languages.
const PinTexts& pinTexts(DeskLanguage language) {
  switch (language) {
    case DeskLanguage::nl:
      return kPinDutch;
    case DeskLanguage::de:
      return kPinGerman;
    case DeskLanguage::en:
      return kPinEnglish;
    case DeskLanguage::fr:
      break;
  }
  return kPinFrench;
}

}  // namespace ordivex
