/*
 * Checks the wording, the command lines and the reading of answers as plain string work: no
 * program is started and no window opened. The prompt built by the helper is the common starting
 * point, and each test changes only the fields it is about. The languages vary between checks, so
 * several translations are covered along with the logic.
 */
#include "dialog/pin_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ordivex {
namespace {

// The underscore in the origin is there for the zenity test, which expects it doubled; the accents
// in the holder's name check that UTF-8 passes through unchanged.
PinPrompt prompt() {
  PinPrompt p;
  p.origin = "http://my_desk.test";
  p.holder = "Élise Anaïs Lemaître";
  return p;
}

TEST(PinDialogTest, TheMessageNamesTheOriginTheHolderAndWhatWentBefore) {
  PinPrompt p = prompt();
  EXPECT_EQ(pinMessage(p, DeskLanguage::fr),
            "http://my_desk.test demande que Élise Anaïs Lemaître prouve son identité avec sa "
            "carte d'identité.\n\nTapez votre code PIN seulement si vous venez de le demander "
            "vous-même dans ZentaVolta.");
  p.triesLeft = 2;
  // 27 bytes take in the 24 of the sentence, the two line breaks and the "h" of the origin, so
  // this also shows that the message proper follows at once.
  EXPECT_EQ(pinMessage(p, DeskLanguage::en).substr(0, 27), "Wrong PIN: 2 tries left.\n\nh");
  // The count has to go first: while it is set, pinMessage shows the tries and leaves out the
  // badForm sentence.
  p.triesLeft.reset();
  p.badForm = true;
  p.purpose = PinPurpose::sign;
  p.fingerprint = "A0 A1";
  const std::string nl = pinMessage(p, DeskLanguage::nl);
  EXPECT_EQ(nl.rfind("De pincode telt 4 tot 12 cijfers.\n\n", 0), 0u) << nl;
  EXPECT_NE(nl.find("Vingerafdruk van het document: A0 A1"), std::string::npos) << nl;
  // A "%s" in the origin stays as it is.
  p.origin = "http://%s.test";
  EXPECT_NE(pinMessage(p, DeskLanguage::de).find("http://%s.test bittet Élise"), std::string::npos);
}

TEST(PinDialogTest, ZenityHidesTheEntryAndKeepsUnderscores) {
  const auto argv = zenityPinArgv(prompt(), DeskLanguage::fr);
  EXPECT_EQ(argv[0], "zenity");
  EXPECT_EQ(argv[1], "--entry");
  EXPECT_EQ(argv[2], "--hide-text");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--title=ZentaVolta — code PIN"), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), "--cancel-label=Annuler"), argv.end());
  const auto text = std::find_if(argv.begin(), argv.end(),
                                 [](const std::string& a) { return a.rfind("--text=", 0) == 0; });
  ASSERT_NE(text, argv.end());
  // The doubled underscore is zenity's escape for a plain one.
  EXPECT_EQ(text->rfind("--text=http://my__desk.test demande", 0), 0u) << *text;
}

TEST(PinDialogTest, ThePinPadsNoticeTakesNothingIn) {
  PinPrompt p = prompt();
  p.onPad = true;
  p.triesLeft = 2;
  const std::string message = pinMessage(p, DeskLanguage::fr);
  EXPECT_EQ(message.rfind("Code PIN erroné : il reste 2 essai(s).\n\n", 0), 0u) << message;
  EXPECT_NE(message.find("sur le clavier du lecteur de cartes"), std::string::npos) << message;
  // The request to type in the dialog must be absent: with onPad set, the keypad's sentence
  // replaces it and is not added to it.
  EXPECT_EQ(message.find("Tapez votre code PIN seulement"), std::string::npos) << message;
  const auto zenity = zenityPadArgv(p, DeskLanguage::fr);
  EXPECT_EQ(zenity[1], "--info");
  // The argument equals the message exactly, so the underscore in the origin is not doubled in
  // this notice.
  EXPECT_EQ(std::count(zenity.begin(), zenity.end(), "--text=" + message), 1);
  EXPECT_EQ(std::count(zenity.begin(), zenity.end(), "--no-markup"), 1);
  const auto osascript = osascriptPadArgv(p, DeskLanguage::en);
  // In AppleScript it is "default answer" that gives a dialog its text field; without it nothing
  // can be typed there.
  EXPECT_EQ(osascript.back().find("default answer"), std::string::npos) << osascript.back();
  EXPECT_NE(osascript.back().find("card reader's keypad"), std::string::npos) << osascript.back();
}

TEST(PinDialogTest, OsascriptCancelsByDefaultAndHidesTheAnswer) {
  const auto argv = osascriptPinArgv(prompt(), DeskLanguage::fr);
  // The program's name, then two "-e" pairs: one statement to come to the front and one for the
  // dialog, hence the script at index 4.
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[2], "activate");
  const std::string& s = argv[4];
  EXPECT_EQ(s.rfind("display dialog \"http://my_desk.test demande", 0), 0u) << s;
  EXPECT_NE(s.find(" default answer \"\" with hidden answer with title \"ZentaVolta — code PIN\""
                   " buttons {\"Annuler\",\"OK\"} default button \"Annuler\" cancel button "
                   "\"Annuler\" with icon caution"),
            std::string::npos)
      << s;
}

// Each row is a finished run and the answer expected from it. Exit 0 with no output counts as
// typed with an empty PIN, since the parser does not check the form. The run that did not exit
// normally loses its "12", and the "Annuler" line is cancelled despite its status 0, because the
// label is not the OK button's.
TEST(PinDialogTest, AnswersTakeThePinAndWipeTheOutput) {
  const struct {
    bool exited;
    int status;
    std::string output;
    bool mac;
    PinReply reply;
    std::string pin;
  } cases[] = {
      {true, 0, "123456\n", false, PinReply::typed, "123456"},
      {true, 0, "", false, PinReply::typed, ""},
      {true, 1, "", false, PinReply::cancelled, ""},
      {false, 9, "12", false, PinReply::cancelled, ""},
      {true, 0, "button returned:OK, text returned:4321\n", true, PinReply::typed, "4321"},
      {true, 0, "button returned:Annuler, text returned:4321\n", true, PinReply::cancelled, ""},
      {true, 1, "", true, PinReply::cancelled, ""},
  };
  for (const auto& c : cases) {
    // A new outcome for each row, as the parsers change the one they are given.
    ProcessOutcome o;
    o.exited = c.exited;
    o.status = c.status;
    o.output = c.output;
    const PinAnswer a = c.mac ? osascriptPinAnswer(o, DeskLanguage::fr) : zenityPinAnswer(o);
    EXPECT_EQ(a.reply, c.reply) << c.output;
    EXPECT_EQ(a.pin.view(), c.pin) << c.output;
    // Checked for every row, so the output must be emptied after a cancelled run as well as after
    // a typed PIN.
    EXPECT_TRUE(o.output.empty());
  }
}

}  // namespace
}  // namespace ordivex
