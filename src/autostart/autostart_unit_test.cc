/*
 * Checks the unit and desktop entry texts and their paths, by tables of expected strings and by
 * fixture files compared byte for byte. The fixtures hold a placeholder where the quoted program
 * goes, which withProgram fills in. The last test changes HOME and XDG_CONFIG_HOME for the whole
 * process and puts them back at its end.
 */
#include "autostart/autostart_unit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "base/file_io.h"

namespace ordivex {
namespace {

// EXPECT and not ASSERT, because ASSERT returns without a value and needs a void function. A
// failed read gives an empty string and the test goes on.
std::string readAll(const std::string& path) {
  Expected<std::string> content = readWholeFile(path);
  EXPECT_TRUE(content.ok()) << path;
  return content ? *std::move(content) : std::string();
}

// Replaces the first placeholder only; 9 is the length of "@PROGRAM@". The check on npos matters
// because replace would throw on that position.
std::string withProgram(std::string s, const std::string& program) {
  const auto at = s.find("@PROGRAM@");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) s.replace(at, 9, program);
  return s;
}

TEST(AutostartUnit, ExecutableQuotedWithSpecifiersDoubled) {
  struct Case {
    std::string program;
    std::optional<std::string> word;  // nullopt: refused
  };
  const Case cases[] = {
      {"/usr/bin/ordivex", "\"/usr/bin/ordivex\""},
      {"/home/é l/ordivex & <x>", "\"/home/é l/ordivex & <x>\""},
      // systemd expands %-specifiers in the executable, but no variables.
      {"/h/100%/%n/$HOME", "\"/h/100%%/%%n/$HOME\""},
      {"/h/a\"b", std::nullopt},
      {"/h/a'b", std::nullopt},
      {"/h/a\\b", std::nullopt},
      {"/h/a\nb", std::nullopt},
      {"/h/a\tb", std::nullopt},
      {"/h/a\x7f", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const Expected<std::string> w = unitExecWord(c.program);
    // Has to stop the test on a mismatch: the lines below read the value or the error, and only
    // one of them exists.
    ASSERT_EQ(w.ok(), c.word.has_value());
    if (c.word) {
      EXPECT_EQ(*w, *c.word);
    } else {
      EXPECT_EQ(w.error().text,
                "a systemd unit cannot start a program whose path holds a quote, a backslash or "
                "a control character: " +
                    c.program);
      // unitContent must hand the refusal on, so that no unit is built around a path that
      // unitExecWord rejects.
      EXPECT_FALSE(unitContent(c.program).ok());
    }
  }
}

TEST(AutostartUnit, DesktopExecQuotedWithBothEscapeLayers) {
  // For a backslash, quoting gives two and the string escapes double them to four, which this
  // source spells as eight. A double quote becomes \" and then \\". A line feed passes only the
  // string escapes, so it keeps one backslash.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/ordivex", "\"/usr/bin/ordivex\""},
      {"/home/é l/ordivex & <x> 'y'", "\"/home/é l/ordivex & <x> 'y'\""},
      // Quoting escapes '"', '`', '$' and '\' with '\'; the string escapes
      // then double every backslash.
      {"/h/a\"b", "\"/h/a\\\\\"b\""},
      {"/h/`x`", "\"/h/\\\\`x\\\\`\""},
      {"/h/$HOME", "\"/h/\\\\$HOME\""},
      {"/h/a\\b", "\"/h/a\\\\\\\\b\""},
      {"/h/100%", "\"/h/100%%\""},
      {"/h/a\nb\tc\rd", "\"/h/a\\nb\\tc\\rd\""},
  };
  for (const auto& [program, value] : cases) {
    SCOPED_TRACE(program);
    EXPECT_EQ(desktopExecValue(program), value);
  }
}

TEST(AutostartUnit, FilesAsTheFixtures) {
  const std::string dir = ORDIVEX_FIXTURES;
  // The path holds a space and a "%", so the fixture comparison also shows that the escaped word,
  // not the raw path, reaches ExecStart.
  const Expected<std::string> unit = unitContent("/opt/o %d/ordivex");
  ASSERT_TRUE(unit.ok());
  EXPECT_EQ(*unit, withProgram(readAll(dir + "/ordivex.service"), "\"/opt/o %%d/ordivex\""));
  EXPECT_EQ(desktopEntryContent("/opt/o $d/ordivex"),
            withProgram(readAll(dir + "/ordivex.desktop"), "\"/opt/o \\\\$d/ordivex\""));
  // The unit that the package installs is this service's own, which also
  // trusts the certificate at start: the package enables it for every user,
  // and none of them runs `ordivex install`.
  std::string packaged = readAll(ORDIVEX_PACKAGED_UNIT_TEMPLATE);
  // The key includes the double quotes, because the fixture's placeholder stands for the whole
  // quoted word.
  const std::string key = "\"@ORDIVEX_INSTALLED_BINARY@\"";
  ASSERT_NE(packaged.find(key), std::string::npos);
  packaged.replace(packaged.find(key), key.size(), "@PROGRAM@");
  // The newline is part of the text, so the entire line goes and leaves no blank one behind. After
  // these two edits, any other difference between the packaged unit and the fixture fails the
  // test.
  const std::string trust = "Environment=ORDIVEX_TRUST_AT_START=1\n";
  ASSERT_NE(packaged.find(trust), std::string::npos);
  packaged.erase(packaged.find(trust), trust.size());
  EXPECT_EQ(packaged, readAll(dir + "/ordivex.service"));
}

TEST(AutostartUnit, PlacesUnderTheUserConfigurationFolder) {
  struct Case {
    std::optional<std::string> home, xdg;
    std::string base;
  };
  // An absolute XDG_CONFIG_HOME wins over HOME, and a trailing slash is not doubled: "/x/conf/"
  // gives "/x/conf/systemd/...". An empty XDG_CONFIG_HOME counts as unset, and an empty or unset
  // HOME leaves the relative ".config".
  const Case cases[] = {
      {"/home/u", std::nullopt, "/home/u/.config"},
      {"/home/u/", "/x/conf/", "/x/conf"},
      // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
      {"/home/u", "conf", "/home/u/.config"},
      {"", std::nullopt, ".config"},
      {std::nullopt, "", ".config"},
  };
  const char* oldHome = std::getenv("HOME");
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // Copied into strings because setenv may invalidate what getenv returned; nullopt keeps "unset"
  // apart from "empty".
  const std::optional<std::string> savedHome =
      oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
  const std::optional<std::string> savedXdg =
      oldXdg ? std::optional<std::string>(oldXdg) : std::nullopt;
  const auto put = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  // Only EXPECT inside this loop: an ASSERT would leave the test early and skip the restoring
  // below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    put("HOME", c.home);
    put("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(unitPath(), c.base + "/systemd/user/ordivex.service");
    EXPECT_EQ(desktopEntryPath(), c.base + "/autostart/ordivex.desktop");
  }
  // Later tests in the same process see the environment as it was, a variable that was unset being
  // unset again.
  put("HOME", savedHome);
  put("XDG_CONFIG_HOME", savedXdg);
}

}  // namespace
}  // namespace ordivex
