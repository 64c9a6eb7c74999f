#include "dialog/dialog_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ordivex {
namespace {

TEST(DialogScriptTest, TemplatesHaveTheirDesignedSize) {
  EXPECT_EQ(kDialogMessageTemplate.size(), 130u);
  EXPECT_EQ(kDialogScriptTemplate.size(), 138u);
  EXPECT_EQ(kDialogTitle, "ZentaVolta \xE2\x80\x94 lecteur de cartes");
}

TEST(DialogScriptTest, MessageHoldsTheOriginExactly) {
  EXPECT_EQ(dialogMessage("https://zentavolta.example"),
            "https://zentavolta.example souhaite lire la carte d'identit\xC3\xA9 "
            "ins\xC3\xA9r\xC3\xA9"
            "e dans votre lecteur.\n\n"
            "N'autorisez que si vous venez de le demander dans ZentaVolta.");
  // A placeholder inside the origin is not filled in again.
  EXPECT_EQ(dialogMessage("%s%s").substr(0, 14), "%s%s souhaite ");
  EXPECT_EQ(dialogMessage("").substr(0, 9), " souhaite");
}

TEST(DialogScriptTest, CiterAppleScriptDoublesBackslashesBeforeEscapingQuotes) {
  struct Case {
    std::string in, out;
  };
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

// An origin that would break a naively built statement or markup.
constexpr char kNastyOrigin[] = R"(http://a"b\c<i>&amp;)";

TEST(DialogScriptTest, OsascriptRunsOneStatementWithTheWholeMessageQuoted) {
  const std::string script =
      "display dialog \"http://a\\\"b\\\\c<i>&amp; souhaite lire la carte d'identit\xC3\xA9 "
      "ins\xC3\xA9r\xC3\xA9"
      "e dans votre lecteur.\n\nN'autorisez que si vous venez de le demander dans "
      "ZentaVolta.\" with title \"ZentaVolta \xE2\x80\x94 lecteur de cartes\" buttons "
      "{\"Refuser\",\"Autoriser\"} default button \"Refuser\" with icon caution";
  EXPECT_EQ(osascriptScript(kNastyOrigin), script);
  EXPECT_EQ(osascriptArgv(kNastyOrigin), (std::vector<std::string>{"osascript", "-e", script}));
}

TEST(DialogScriptTest, ZenityShowsTheSameQuestionAsPlainText) {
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
  EXPECT_EQ(zenityArgv(kNastyOrigin), expected);
}

ProcessOutcome exited(int status, std::string output = "") {
  ProcessOutcome o;
  o.exited = true;
  o.status = status;
  o.output = std::move(output);
  return o;
}

ProcessOutcome signalled(int sig, bool killed) {
  ProcessOutcome o;
  o.status = sig;
  o.killedAtLimit = killed;
  return o;
}

TEST(DialogScriptTest, OnlyAnExplicitApprovalApproves) {
  ProcessOutcome readFailed = exited(0, "button returned:Autoriser\n");
  readFailed.outputFailed = true;
  struct Case {
    const char* name;
    ProcessOutcome outcome;
    bool osascript, zenity;
  };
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
    EXPECT_EQ(osascriptApproved(c.outcome), c.osascript) << c.name;
    EXPECT_EQ(zenityApproved(c.outcome), c.zenity) << c.name;
  }
}

}  // namespace
}  // namespace ordivex
