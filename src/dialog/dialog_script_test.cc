/*
 * Checks the command lines byte for byte and the reading of program outcomes, without opening a
 * dialog. The wordings expected are written out here instead of being read from the tables, so a
 * changed text fails until both sides agree. Outcomes are made by hand with exited and signalled,
 * then put through the approval checks. An origin full of quotes, backslashes and markup goes
 * through the script and zenity tests, and the last test covers how the language is chosen.
 */
#include "dialog/dialog_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialog/dialog_texts.h"

namespace ordivex {
namespace {

TEST(DialogScriptTest, TemplatesHaveTheirDesignedSize) {
  // The size counts UTF-8 bytes, with the placeholder still in place: 67 for the first paragraph,
  // 2 for the line feeds and 61 for the second, 130 in all. Each of the three "é" counts for two.
  EXPECT_EQ(kDialogMessageTemplate.size(), 130u);
  EXPECT_EQ(kDialogTitle, "ZentaVolta \xE2\x80\x94 lecteur de cartes");
}

TEST(DialogScriptTest, MessageHoldsTheOriginExactly) {
  // The literal is broken before "e dans" because a hexadecimal escape takes in every hexadecimal
  // digit that follows: \xA9 directly before an e would be read as one longer escape.
  EXPECT_EQ(dialogMessage("https://zentavolta.example", DeskLanguage::fr),
            "https://zentavolta.example souhaite lire la carte d'identit\xC3\xA9 "
            "ins\xC3\xA9r\xC3\xA9"
            "e dans votre lecteur.\n\n"
            "N'autorisez que si vous venez de le demander dans ZentaVolta.");
  // A placeholder inside the origin is not filled in again.
  EXPECT_EQ(dialogMessage("%s%s", DeskLanguage::fr).substr(0, 14), "%s%s souhaite ");
  // An empty origin is not replaced by anything: the message then begins with the blank that
  // followed the placeholder.
  EXPECT_EQ(dialogMessage("", DeskLanguage::fr).substr(0, 9), " souhaite");
  // French is the designed template, byte for byte.
  const std::string tmpl(kDialogMessageTemplate);
  const std::string filled =
      tmpl.substr(0, tmpl.find("%s")) + "<o>" + tmpl.substr(tmpl.find("%s") + 2);
  EXPECT_EQ(dialogMessage("<o>", DeskLanguage::fr), filled);
}

TEST(DialogScriptTest, CiterAppleScriptDoublesBackslashesBeforeEscapingQuotes) {
  struct Case {
    std::string in, out;
  };
  // Line feeds, markup characters and UTF-8 bytes are expected to pass through unchanged; only
  // backslashes and double quotes grow. Each expected text includes the enclosing quotes, so even
  // the empty text gives two characters.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      // The backslash added before a quote stays single.
      {R"(\")", R"("\\\"")"},
      {R"(\\"")", R"("\\\\\"\"")"},
      {"line\n\nnext", "\"line\n\nnext\""},
      {"<&> \xC3\xA9 \xE2\x80\x94", "\"<&> \xC3\xA9 \xE2\x80\x94\""},
  };
  for (const auto& c : cases) EXPECT_EQ(citerAppleScript(c.in), c.out) << c.in;
}

TEST(DialogScriptTest, JavaScriptStringsCannotBeEnded) {
  struct Case {
    std::string in, out;
  };
  // Unlike the AppleScript literal, this one may not hold a raw line end, so a line feed becomes
  // the two characters \n and a carriage return \r.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      {R"(\")", R"("\\\"")"},
      {"line\n\nnext\r", R"("line\n\nnext\r")"},
      // Letters stay UTF-8; U+2028 (a line end in older JavaScript) and what
      // could close a script element are escaped.
      {"\xC3\xA9 \xE2\x80\x94 \xE2\x80\xA8 </script>",
       "\"\xC3\xA9 \xE2\x80\x94 \\u2028 \\u003c/script\\u003e\""},
  };
  for (const auto& c : cases) EXPECT_EQ(javaScriptString(c.in), c.out) << c.in;
}

// An origin that would break a naively built statement or markup.
constexpr char kNastyOrigin[] = R"(http://a"b\c<i>&amp;)";

TEST(DialogScriptTest, OsascriptShowsAnAlertAtTheFloatingLevel) {
  const std::string script = osascriptScript(kNastyOrigin, DeskLanguage::fr);
  const std::string message = javaScriptString(dialogMessage(kNastyOrigin, DeskLanguage::fr));
  EXPECT_EQ(script,
            "ObjC.import(\"AppKit\");\n"
            "var app = $.NSApplication.sharedApplication;\n"
            "app.setActivationPolicy(1);\n"
            "var alert = $.NSAlert.alloc.init;\n"
            "alert.setMessageText(\"ZentaVolta \xE2\x80\x94 lecteur de cartes\");\n"
            "alert.setInformativeText(" +
                message +
                ");\n"
                "alert.setAlertStyle(2);\n"
                "alert.addButtonWithTitle(\"Refuser\");\n"
                "alert.addButtonWithTitle(\"Autoriser\");\n"
                "alert.layout;\n"
                "alert.window.setLevel(3);\n"
                "alert.window.setHidesOnDeactivate(false);\n"
                "app.activateIgnoringOtherApps(true);\n"
                "\"button returned:\" + (alert.runModal == 1001 ? \"Autoriser\" : \"Refuser\");\n");
  // The whole message in one literal, the origin as received inside it.
  EXPECT_EQ(message.substr(0, 28), R"("http://a\"b\\c\u003ci\u003e)");
  EXPECT_EQ(osascriptArgv(kNastyOrigin, DeskLanguage::fr),
            (std::vector<std::string>{"osascript", "-l", "JavaScript", "-e", script}));
  // The script parses as JavaScript, when node is there to say so.
  if (std::system("command -v node >/dev/null 2>&1") == 0) {
    const std::string file = ::testing::TempDir() + "/ordivex-alert.js";
    {
      // The file must be closed before node reads it, or part of the script could still be in the
      // stream's buffer.
      std::FILE* f = std::fopen(file.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fwrite(script.data(), 1, script.size(), f);
      std::fclose(f);
    }
    // With --check node parses the file without running it, which matters because ObjC and $ exist
    // only under osascript.
    EXPECT_EQ(std::system(("node --check '" + file + "'").c_str()), 0) << script;
    std::remove(file.c_str());
  }
}

TEST(DialogScriptTest, ZenityShowsTheSameQuestionAsPlainText) {
  // Here the origin stands unescaped, quotes and markup included: each entry is one whole
  // argument, and --no-markup makes zenity show the text literally. The same origin is escaped in
  // the osascript test, where it sits inside source code.
  const std::vector<std::string> expected = {
      "zenity",
      "--question",
      "--title=ZentaVolta \xE2\x80\x94 lecteur de cartes",
      "--text=http://a\"b\\c<i>&amp; souhaite lire la carte d'identit\xC3\xA9 ins\xC3\xA9r\xC3\xA9"
      "e dans votre lecteur.\n\nN'autorisez que si vous venez de le demander dans ZentaVolta.",
      "--ok-label=Autoriser",
      "--cancel-label=Refuser",
      "--default-cancel",
      "--icon-name=dialog-warning",
      "--no-markup",
  };
  EXPECT_EQ(zenityArgv(kNastyOrigin, DeskLanguage::fr), expected);
}

// A program that ended by itself, with the given exit status and standard output; the other fields
// keep their defaults.
ProcessOutcome exited(int status, std::string output = "") {
  ProcessOutcome o;
  o.exited = true;
  o.status = status;
  o.output = std::move(output);
  return o;
}

// Leaves exited at its default, which the cases below need to be false: status then holds a signal
// number, not an exit status.
ProcessOutcome signalled(int sig, bool killed) {
  ProcessOutcome o;
  o.status = sig;
  o.killedAtLimit = killed;
  return o;
}

TEST(DialogScriptTest, OnlyAnExplicitApprovalApproves) {
  // The output is the exact approving line, so the refusal expected from osascriptApproved can
  // come only from outputFailed.
  ProcessOutcome readFailed = exited(0, "button returned:Autoriser\n");
  readFailed.outputFailed = true;
  struct Case {
    const char* name;
    ProcessOutcome outcome;
    bool osascript, zenity;
  };
  // The columns differ wherever the status is 0 but the output is not the approving line, or could
  // not be read: zenityApproved looks at the exit alone, osascriptApproved at the text too. The
  // final line feed may be missing, but a second line, a trailing blank or another letter case
  // refuses.
  const Case cases[] = {
      {"Autoriser clicked", exited(0, "button returned:Autoriser\n"), true, true},
      {"without line feed", exited(0, "button returned:Autoriser"), true, true},
      {"Refuser clicked", exited(0, "button returned:Refuser\n"), false, true},
      {"no output", exited(0), false, true},
      {"more than the line", exited(0, "button returned:Autoriser\nx\n"), false, true},
      {"trailing blank", exited(0, "button returned:Autoriser \n"), false, true},
      {"other case", exited(0, "button returned:autoriser\n"), false, true},
      {"read failed", readFailed, false, true},
      {"Refuser or closed", exited(1), false, false},
      {"error status", exited(255, "button returned:Autoriser\n"), false, false},
      {"zenity's time-out", exited(5), false, false},
      {"killed at the limit", signalled(9, true), false, false},
      {"ended by a signal", signalled(15, false), false, false},
      // Status 0 of a signalled process is not an exit status.
      {"signal, status 0", signalled(0, false), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(osascriptApproved(c.outcome, DeskLanguage::fr), c.osascript) << c.name;
    EXPECT_EQ(zenityApproved(c.outcome), c.zenity) << c.name;
  }
}

// The texts of each language as they are to be shown, and every command line
// built from them.
struct LanguageCase {
  DeskLanguage language;
  const char* title;
  const char* first;  // the first paragraph after the origin
  // The second paragraph, without the two line feeds that come before it.
  const char* second;
  const char* refuse;
  const char* approve;
};
// Non-ASCII letters are spelled as UTF-8 bytes, so the comparison does not depend on how this
// source is read. The German literal is broken after \xB6 because the c of "chte" is a hexadecimal
// digit too.
const LanguageCase kLanguages[] = {
    {DeskLanguage::fr, "ZentaVolta \xE2\x80\x94 lecteur de cartes",
     " souhaite lire la carte d'identit\xC3\xA9 ins\xC3\xA9r\xC3\xA9"
     "e dans votre lecteur.",
     "N'autorisez que si vous venez de le demander dans ZentaVolta.", "Refuser", "Autoriser"},
    {DeskLanguage::nl, "ZentaVolta \xE2\x80\x94 kaartlezer",
     " wil de identiteitskaart in uw kaartlezer lezen.",
     "Sta dit alleen toe als u er net zelf om gevraagd hebt in ZentaVolta.", "Weigeren",
     "Toestaan"},
    {DeskLanguage::de, "ZentaVolta \xE2\x80\x94 Kartenleser",
     " m\xC3\xB6"
     "chte den Personalausweis in Ihrem Kartenleser lesen.",
     "Erlauben Sie dies nur, wenn Sie es gerade selbst in ZentaVolta angefordert haben.",
     "Ablehnen", "Erlauben"},
    {DeskLanguage::en, "ZentaVolta \xE2\x80\x94 card reader",
     " wants to read the identity card in your card reader.",
     "Only allow this if you have just asked for it yourself in ZentaVolta.", "Deny", "Allow"},
};

TEST(DialogScriptTest, EachLanguageHasItsTextsInEveryCommandLine) {
  for (const auto& c : kLanguages) {
    SCOPED_TRACE(c.title);
    const std::string message = std::string(kNastyOrigin) + c.first + "\n\n" + c.second;
    EXPECT_EQ(dialogMessage(kNastyOrigin, c.language), message);
    const std::vector<std::string> zenity = {
        "zenity",
        "--question",
        std::string("--title=") + c.title,
        "--text=" + message,
        std::string("--ok-label=") + c.approve,
        std::string("--cancel-label=") + c.refuse,
        "--default-cancel",
        "--icon-name=dialog-warning",
        "--no-markup",
    };
    EXPECT_EQ(zenityArgv(kNastyOrigin, c.language), zenity);
    const std::string script = osascriptScript(kNastyOrigin, c.language);
    // The parentheses and the semicolon are part of the search, so the literal must be the whole
    // argument of a call and not a piece of a longer one.
    for (const std::string& text : {std::string(c.title), message}) {
      EXPECT_NE(script.find("(" + javaScriptString(text) + ");"), std::string::npos) << text;
    }
    // The two calls are searched for as one text, since their order carries meaning: the first
    // button added is the default, and the second is the one that answers 1001.
    EXPECT_NE(script.find("alert.addButtonWithTitle(" + javaScriptString(c.refuse) +
                          ");\nalert.addButtonWithTitle(" + javaScriptString(c.approve) + ");"),
              std::string::npos);
    EXPECT_NE(script.find("1001 ? " + javaScriptString(c.approve) + " : " +
                          javaScriptString(c.refuse) + ")"),
              std::string::npos);
    // Only the language's own approving button approves.
    for (const auto& other : kLanguages) {
      // Goes through all sixteen pairs of languages and expects approval in the four where both
      // are the same. A French dialog answered with "Allow" is refused.
      EXPECT_EQ(osascriptApproved(exited(0, std::string("button returned:") + other.approve + "\n"),
                                  c.language),
                other.language == c.language)
          << other.approve;
      EXPECT_FALSE(osascriptApproved(
          exited(0, std::string("button returned:") + other.refuse + "\n"), c.language));
    }
  }
}

TEST(DialogScriptTest, LanguageFromTheFirstTwoLettersElseFrench) {
  struct Case {
    const char* tag;
    DeskLanguage language;
  };
  // Whatever follows the two letters is ignored, be it a hyphen, an underscore or nothing. An
  // unknown language, a tag that is too short and the empty tag all fall back to French.
  const Case cases[] = {
      {"nl_BE.UTF-8", DeskLanguage::nl}, {"nl-BE", DeskLanguage::nl},
      {"nl", DeskLanguage::nl},          {"de_BE.UTF-8", DeskLanguage::de},
      {"de-DE", DeskLanguage::de},       {"en_GB.UTF-8", DeskLanguage::en},
      {"en-US", DeskLanguage::en},       {"fr_BE.UTF-8", DeskLanguage::fr},
      {"C.UTF-8", DeskLanguage::fr},     {"C", DeskLanguage::fr},
      {"POSIX", DeskLanguage::fr},       {"", DeskLanguage::fr},
      {"n", DeskLanguage::fr},           {"it_IT.UTF-8", DeskLanguage::fr},
  };
  for (const auto& c : cases) EXPECT_EQ(languageFromTag(c.tag), c.language) << c.tag;

  // A null pointer stands for a variable that is not set, which is what getenv returns for one.
  struct Vars {
    const char *lcAll, *lcMessages, *lang;
    DeskLanguage language;
  };
  // The first variable that is set and not empty decides alone, in the order lcAll, lcMessages,
  // lang. The search does not go on when its value names no known language: "C.UTF-8" before
  // "nl_BE.UTF-8" gives French, not Dutch.
  const Vars vars[] = {
      {nullptr, nullptr, nullptr, DeskLanguage::fr},
      {nullptr, nullptr, "nl_BE.UTF-8", DeskLanguage::nl},
      {nullptr, "de_BE.UTF-8", "nl_BE.UTF-8", DeskLanguage::de},
      {"en_GB.UTF-8", "de_BE.UTF-8", "nl_BE.UTF-8", DeskLanguage::en},
      {"fr_BE.UTF-8", nullptr, "nl_BE.UTF-8", DeskLanguage::fr},
      // Set but empty counts as not set, as for the C library.
      {"", "", "de_BE.UTF-8", DeskLanguage::de},
      {"C.UTF-8", nullptr, "nl_BE.UTF-8", DeskLanguage::fr},
  };
  for (const auto& v : vars) {
    // The message prints "-" for a null pointer, because streaming a null char pointer is
    // undefined behaviour.
    EXPECT_EQ(languageFromLocaleVariables(v.lcAll, v.lcMessages, v.lang), v.language)
        << (v.lcAll ? v.lcAll : "-") << " " << (v.lcMessages ? v.lcMessages : "-") << " "
        << (v.lang ? v.lang : "-");
  }
}

}  // namespace
}  // namespace ordivex
