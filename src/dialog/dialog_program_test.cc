// The dialog programs' command lines run against stand-ins that answer as the
// real programs do, in every language of the desk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "dialog/dialog.h"
#include "dialog/dialog_script.h"
#include "dialog/dialog_texts.h"
#include "dialog/pin_dialog.h"
#include "testing/stand_ins.h"

namespace ordivex {
namespace {

using namespace std::chrono_literals;

// An osascript that records its arguments (each followed by a NUL) and runs
// the JavaScript for Automation script as osascript -l JavaScript -e does
// (osascript(1): the script's result is written to standard output), in node,
// against a stand-in of AppKit that answers as a click would. NSAlert's rules
// (AppKit's NSAlert reference): the first button added is the default one,
// which Return presses, and runModal returns NSAlertFirstButtonReturn (1000)
// for it, 1000 + n for the one added n-th after it. ANSWER: "first",
// "second" or "return"; anything else, a script error (status 1).
constexpr char kFakeOsascript[] = R"SH(#!/bin/sh
printf '%s\000' "$@" > "$FAKE_DIR/args"
[ "$1" = -l ] && [ "$2" = JavaScript ] && [ "$3" = -e ] && [ $# -eq 4 ] ||
  { echo "osascript: this stand-in runs -l JavaScript -e <script>" >&2; exit 2; }
exec node -e '
const vm = require("vm");
const answer = process.env.ANSWER;
const buttons = [];
const alert = {
  setMessageText() {}, setInformativeText() {}, setAlertStyle() {},
  addButtonWithTitle(t) { buttons.push(t); },
  get layout() { return undefined; },
  window: { setLevel() {}, setHidesOnDeactivate() {} },
  get runModal() {
    const i = { first: 0, return: 0, second: 1 }[answer];
    if (i === undefined || i >= buttons.length) { console.error("execution error"); process.exit(1); }
    return 1000 + i;
  },
};
const app = { setActivationPolicy() {}, activateIgnoringOtherApps() {} };
const $ = { NSApplication: { sharedApplication: app }, NSAlert: { alloc: { init: alert } } };
const ObjC = { import() {} };
const result = vm.runInNewContext(process.argv[1], { ObjC, $ });
if (result !== undefined) console.log(String(result));
' "$4"
)SH";

std::vector<std::string> splitNul(const std::string& raw) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1) {
    out.push_back(raw.substr(start, nul - start));
  }
  return out;
}

TEST(DialogProgramTest, OsascriptInEachLanguageApprovesOnlyByTheApprovingButton) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  testing::StandIns standIns("dialog");
  ASSERT_TRUE(standIns.add("osascript", kFakeOsascript));

  const std::string origin = R"(http://a"b\c", "x)";
  for (const DeskLanguage language :
       {DeskLanguage::fr, DeskLanguage::nl, DeskLanguage::de, DeskLanguage::en}) {
    const DialogTexts& texts = dialogTexts(language);
    SCOPED_TRACE(std::string(texts.title));
    const auto ask = [&](const char* answer) {
      ::setenv("ANSWER", answer, 1);
      const auto approval = startWithProgram(
          osascriptArgv(origin, language), 20s,
          [language](const ProcessOutcome& o) { return osascriptApproved(o, language); });
      std::promise<void> ended;
      approval->onEnd([&] { ended.set_value(); });
      ended.get_future().wait();
      return approval->approved();
    };
    EXPECT_FALSE(ask("first"));  // the refusing button
    std::ifstream in(standIns.dir() + "/args");
    std::stringstream raw;
    raw << in.rdbuf();
    EXPECT_EQ(splitNul(raw.str()), (std::vector<std::string>{"-l", "JavaScript", "-e",
                                                             osascriptScript(origin, language)}));
    EXPECT_TRUE(ask("second"));   // the approving button
    EXPECT_FALSE(ask("return"));  // Return: the default button refuses
    EXPECT_FALSE(ask("error"));   // the statement failed
  }
}

// An osascript that answers a display dialog with a hidden answer as the
// real one does (AppleScript Language Guide, "display dialog"): a click on
// a button that is not the cancel button writes "button returned:<it>,
// text returned:<the text typed>"; the cancel button, or Return when the
// default button is the cancel button, is the error "User canceled." (-128)
// on standard error and exit status 1. ANSWER: "ok:<text>", "cancel" or
// "return".
constexpr char kFakePinOsascript[] = R"sh(#!/bin/sh
eval "stmt=\${$#}"
case "$stmt" in
  *' default answer "" with hidden answer '*) ;;
  *) echo "not a hidden answer" >&2; exit 2 ;;
esac
buttons=${stmt##* buttons \{\"}
buttons=${buttons%%\"\} default button *}
ok=${buttons#*\",\"}
cancel=${stmt##* cancel button \"}
cancel=${cancel%%\" with icon caution}
default=${stmt##*\} default button \"}
default=${default%%\" cancel button *}
case "$ANSWER" in
  ok:*) echo "button returned:$ok, text returned:${ANSWER#ok:}" ;;
  return) [ "$default" = "$cancel" ] || { echo "button returned:$default, text returned:"; exit 0; }
          echo "execution error: User canceled. (-128)" >&2; exit 1 ;;
  cancel) echo "execution error: User canceled. (-128)" >&2; exit 1 ;;
esac
)sh";

TEST(DialogProgramTest, OsascriptPinDialogGivesWhatWasTypedOnlyOnOk) {
  testing::StandIns standIns("dialog");
  ASSERT_TRUE(standIns.add("osascript", kFakePinOsascript));
  PinPrompt prompt;
  prompt.origin = R"(http://a"b\c", "x)";
  prompt.holder = "Élise Anaïs Lemaître";
  for (const DeskLanguage language :
       {DeskLanguage::fr, DeskLanguage::nl, DeskLanguage::de, DeskLanguage::en}) {
    SCOPED_TRACE(std::string(pinTexts(language).title));
    const auto ask = [&](const char* answer) {
      ::setenv("ANSWER", answer, 1);
      auto run = runWithLimit(osascriptPinArgv(prompt, language), 20s);
      EXPECT_TRUE(run);
      if (!run || run->end != RunEnd::finished) return PinAnswer{};
      return osascriptPinAnswer(run->outcome, language);
    };
    PinAnswer typed = ask("ok:734109");
    EXPECT_EQ(typed.reply, PinReply::typed);
    EXPECT_EQ(typed.pin.view(), "734109");
    EXPECT_EQ(ask("cancel").reply, PinReply::cancelled);
    EXPECT_EQ(ask("return").reply, PinReply::cancelled);  // Cancel is the default
  }
}

}  // namespace
}  // namespace ordivex
