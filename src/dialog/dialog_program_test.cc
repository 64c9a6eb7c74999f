// The dialog programs' command lines run against stand-ins that answer as the
// real programs do, in every language of the desk.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "dialog/dialog.h"
#include "dialog/dialog_script.h"
#include "dialog/dialog_texts.h"
#include "testing/stand_ins.h"

namespace ordivex {
namespace {

using namespace std::chrono_literals;

// An osascript that records its arguments (each followed by a NUL) and
// answers as a click would: it reads the buttons and the default button off
// the display dialog statement of its last -e and writes the line osascript
// writes for the one clicked. ANSWER: "first", "second" or "return".
constexpr char kFakeOsascript[] = R"(#!/bin/sh
printf '%s\000' "$@" > "$FAKE_DIR/args"
eval "stmt=\${$#}"
buttons=${stmt##* buttons \{\"}
buttons=${buttons%%\"\} default button *}
first=${buttons%%\",\"*}
second=${buttons#*\",\"}
default=${stmt##*\} default button \"}
default=${default%%\" with icon caution}
case "$ANSWER" in
  first) echo "button returned:$first" ;;
  second) echo "button returned:$second" ;;
  return) echo "button returned:$default" ;;
  *) exit 1 ;;
esac
)";

std::vector<std::string> splitNul(const std::string& raw) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1) {
    out.push_back(raw.substr(start, nul - start));
  }
  return out;
}

TEST(DialogProgramTest, OsascriptInEachLanguageApprovesOnlyByTheApprovingButton) {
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
    EXPECT_EQ(splitNul(raw.str()), (std::vector<std::string>{"-e", "activate", "-e",
                                                             osascriptScript(origin, language)}));
    EXPECT_TRUE(ask("second"));   // the approving button
    EXPECT_FALSE(ask("return"));  // Return: the default button refuses
    EXPECT_FALSE(ask("error"));   // the statement failed
  }
}

}  // namespace
}  // namespace ordivex
