#include "autostart/autostart_plist.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "base/build_config.h"
#include "base/file_io.h"

namespace ordivex {
namespace {

// A failed read is recorded without ending the test and gives an empty string, so callers still
// get something to compare.
std::string readAll(const std::string& path) {
  Expected<std::string> content = readWholeFile(path);
  EXPECT_TRUE(content.ok()) << path;
  return content ? *std::move(content) : std::string();
}

// The fixture with the label and the program (as written in the file) put in.
std::string expectedPlist(const std::string& label, const std::string& programInFile) {
  std::string s = readAll(std::string(ORDIVEX_FIXTURES) + "/launch_agent.plist");
  EXPECT_FALSE(s.empty());
  // Replaces the first occurrence of each placeholder only, so the fixture should hold each one
  // once.
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"@LABEL@", label}, {"@PROGRAM@", programInFile}}) {
    const auto at = s.find(key);
    if (at == std::string::npos) {
      ADD_FAILURE() << "fixture lacks " << key;
      continue;
    }
    s.replace(at, key.size(), value);
  }
  return s;
}

// The file as Python's plistlib reads it, dumped as JSON.
std::string parsedByPlistlib(const std::string& content) {
  char path[] = "/tmp/ordivex-plist-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  // The shell passes everything between the single quotes to Python as one argument. The newline
  // after the imports is needed, since a "with" statement cannot follow others on the same line.
  const std::string cmd =
      std::string("/usr/bin/python3 -c 'import json, plistlib, sys\n") +
      "with open(sys.argv[1], \"rb\") as f: print(json.dumps(plistlib.load(f)))' " + path;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // Python exits with a non-zero status when plistlib rejects the file, so a malformed list
    // fails here too.
    EXPECT_EQ(::pclose(p), 0);
  }
  ::unlink(path);
  return out;
}

TEST(LaunchAgentFile, BytesAsTheFixtureWithEntitiesInTheProgramPath) {
  struct Case {
    std::string program, inFile, json;
  };
  const Case cases[] = {
      {"/Applications/Ordivex.app/Contents/MacOS/ordivex",
       "/Applications/Ordivex.app/Contents/MacOS/ordivex",
       "/Applications/Ordivex.app/Contents/MacOS/ordivex"},
      {"/Users/é l/ordivex & <agent>", "/Users/é l/ordivex &amp; &lt;agent&gt;",
       "/Users/\\u00e9 l/ordivex & <agent>"},
      {"/u/a/../b/./ordivex", "/u/a/../b/./ordivex", "/u/a/../b/./ordivex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string file = plistContent(kAgentLabel, c.program);
    EXPECT_EQ(file, expectedPlist(kAgentLabel, c.inFile));
    EXPECT_EQ(parsedByPlistlib(file),
              std::string("{\"Label\": \"") + kAgentLabel + "\", \"ProgramArguments\": [\"" +
                  c.json + "\"], \"RunAtLoad\": true, \"KeepAlive\": {\"Crashed\": true}}\n");
  }
  // The label is written as it stands.
  EXPECT_EQ(plistContent("a&b", "/p"), expectedPlist("a&b", "/p"));
}

TEST(LaunchAgentFile, PathUnderHomeOrRelativeWithoutHome) {
  const char* old = std::getenv("HOME");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  const std::string name = std::string(kAgentLabel) + ".plist";
  ::setenv("HOME", "/Users/u/", 1);
  // The trailing slash of HOME is not doubled.
  EXPECT_EQ(plistPath(), "/Users/u/Library/LaunchAgents/" + name);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(plistPath(), "Library/LaunchAgents/" + name);
  ::unsetenv("HOME");
  EXPECT_EQ(plistPath(), "Library/LaunchAgents/" + name);
  // If HOME was unset at the start, the unsetenv above has already restored that state.
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace ordivex
