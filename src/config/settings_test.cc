/*
 * Checks how environment variables and the text of an origins file become settings, mostly through
 * tables of inputs and expected results. Tests that touch the environment go through an EnvGuard,
 * whose destructor puts the earlier values back, so one test's variables don't leak into the next.
 * The origins file cases need no file, since they hand text straight to the parser.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>

#include "config/config_path.h"
#include "config/origins_file.h"

namespace ordivex {
namespace {

// Sets or unsets environment variables for one test and restores them.
class EnvGuard {
 public:
  // Runs when the test's scope ends, also after a failed expectation.
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old.second) {
        ::setenv(name.c_str(), old.first.c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const char* value) {
    // Only the first change of a name is recorded; a later one in a loop would save the test's own
    // value as the old one.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = {old ? old : "", old != nullptr};
    }
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  // By name, the old value and whether the variable was set. Without the flag, an unset variable
  // would come back as an empty one.
  std::map<std::string, std::pair<std::string, bool>> saved_;
};

// A sign and leading zeros are accepted, blanks and other notations are not. Both 64-bit limits
// must parse exactly, while one step beyond either gives the fallback 8788.
TEST(SettingsTest, EnvIntIsStrictDecimal) {
  const struct {
    const char* value;  // nullptr: unset
    std::int64_t want;
  } cases[] = {
      {nullptr, 8788},
      {"", 8788},
      {"abc", 8788},
      {" 9000", 8788},
      {"9000 ", 8788},
      {"0x10", 8788},
      {"9_000", 8788},
      {"+", 8788},
      {"-", 8788},
      {"+9000", 9000},
      {"09000", 9000},
      {"0", 0},
      {"-1", -1},
      {"70000", 70000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 8788},  // overflow gives the default
      {"-9223372036854775809", 8788},
      {"99999999999999999999999", 8788},
  };
  EnvGuard env;
  for (const auto& c : cases) {
    env.set("ORDIVEX_TEST_INT", c.value);
    EXPECT_EQ(envInt("ORDIVEX_TEST_INT", 8788), c.want) << (c.value ? c.value : "(unset)");
  }
}

// Two spaces count as a value: envStr trims nothing and falls back only on unset or empty.
TEST(SettingsTest, EnvStrKeepsBlanksAndFallsBackOnEmpty) {
  EnvGuard env;
  env.set("ORDIVEX_TEST_STR", nullptr);
  EXPECT_EQ(envStr("ORDIVEX_TEST_STR", "d"), "d");
  env.set("ORDIVEX_TEST_STR", "");
  EXPECT_EQ(envStr("ORDIVEX_TEST_STR", "d"), "d");
  env.set("ORDIVEX_TEST_STR", "  ");
  EXPECT_EQ(envStr("ORDIVEX_TEST_STR", "d"), "  ");
}

// Duplicates and a trailing slash survive, because splitting neither compares nor normalises the
// pieces. The row with byte escapes shows that trimming covers more than ASCII blanks; its literal
// is cut in two because a hex escape would otherwise take in the "a" that follows.
TEST(SettingsTest, SplitCSV) {
  using V = std::vector<std::string>;
  const struct {
    std::string input;
    V want;
  } cases[] = {
      {"", {}},
      {" , ,\t,", {}},
      {"a", {"a"}},
      {" a , b ", {"a", "b"}},
      {"a,,b", {"a", "b"}},
      {"http://x/,http://y", {"http://x/", "http://y"}},
      {"\xC2\xA0"
       "a\xE3\x80\x80",
       {"a"}},
      {"a,a", {"a", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCSV(c.input), c.want) << c.input;
}

TEST(SettingsTest, FromEnvironment) {
  EnvGuard env;
  // Cleared first, so that values from the shell running the tests can't hide the defaults.
  env.set("ORDIVEX_PORT", nullptr);
  env.set("ORDIVEX_ALLOWED_ORIGINS", nullptr);
  env.set("ORDIVEX_ALLOW_NO_TOKEN", nullptr);
  Settings s = settingsFromEnvironment();
  EXPECT_EQ(s.listenPort, 8788);
  // Compares the ordered list, so the order of the defaults matters too.
  EXPECT_EQ(s.allowedOrigins, (std::vector<std::string>{
                                  "https://zentavolta.example", "https://www.zentavolta.example",
                                  "http://localhost:3000", "http://127.0.0.1:3000"}));
  EXPECT_FALSE(s.allowNoToken);

  // Not empty, so the defaults stay out, yet every piece trims to nothing.
  env.set("ORDIVEX_ALLOWED_ORIGINS", " , ");
  EXPECT_TRUE(settingsFromEnvironment().allowedOrigins.empty());

  for (const char* v : {"true", "yes", "01", " 1", "1 ", ""}) {
    env.set("ORDIVEX_ALLOW_NO_TOKEN", v);
    EXPECT_FALSE(settingsFromEnvironment().allowNoToken) << v;
  }
  env.set("ORDIVEX_ALLOW_NO_TOKEN", "1");
  EXPECT_TRUE(settingsFromEnvironment().allowNoToken);
}

// An absolute XDG_CONFIG_HOME wins; a relative, empty or unset one gives way to HOME. With HOME
// empty or unset too, the path is relative. A trailing slash must not double the separator.
TEST(ConfigDirTest, FollowsXdgThenHome) {
  const struct {
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {"/xdg", "/home/u", "/xdg/zentavolta-ordivex"},
      {"/xdg/", "/home/u", "/xdg/zentavolta-ordivex"},
      {"relative", "/home/u", "/home/u/.config/zentavolta-ordivex"},
      {"", "/home/u/", "/home/u/.config/zentavolta-ordivex"},
      {nullptr, "/home/u", "/home/u/.config/zentavolta-ordivex"},
      {nullptr, "", ".config/zentavolta-ordivex"},
      {nullptr, nullptr, ".config/zentavolta-ordivex"},
  };
  EnvGuard env;
  for (const auto& c : cases) {
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(configDir(), c.want) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}

TEST(OriginsFileTest, ParsesLinesCommentsAndBlanks) {
  using V = std::vector<std::string>;
  const struct {
    std::string content;
    V want;
  } cases[] = {
      {"", {}},
      {"# only\n\n  \n", {}},
      {"http://a\r\nhttp://b\r\n", {"http://a", "http://b"}},
      {"#\n   # note\nhttp://a # keep\n", {"http://a # keep"}},
      {"http://a\nhttp://a", {"http://a", "http://a"}},
      {"  http://x  ", {"http://x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readOriginsText(c.content).origins, c.want) << c.content;
}

}  // namespace
}  // namespace ordivex
