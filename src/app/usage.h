// The words that only inform: "--help"/"-h" print the usage and
// "--version"/"-V" the version, on standard output, and end with status 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ordivex {

enum class InfoWord { help, version };

// "--help", "-h", "--version", "-V", compared exactly; else nothing.
std::optional<InfoWord> infoWord(std::string_view firstArg);

// What the program does with which word, its environment variables, its
// configuration folder and where its log goes.
std::string usageText();

// "ordivex <version>" and a line feed.
std::string versionText();

// When the first argument is an info word: prints its text and gives exit
// status 0; else nothing, and the program goes on.
std::optional<int> answerInfoWord(int argc, char** argv);

}  // namespace ordivex
