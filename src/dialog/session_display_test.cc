/*
 * Covers the reading and merging of display variables, then the texts drawn from a dialog
 * program's outcome when it could not show itself. The first test feeds the map it parsed into the
 * merge, so a parsing error shows up in both expectations.
 */
#include "dialog/session_display.h"

#include <gtest/gtest.h>

#include "dialog/dialog_script.h"

namespace ordivex {
namespace {

TEST(SessionDisplay, TheManagersDisplayReplacesTheServicesOwn) {
  // systemctl --user show-environment: plain values as they stand, quoted
  // ones ($'...') left out, other variables ignored.
  const DisplayVariables shown = displayVariablesIn(
      "HOME=/home/u\nDISPLAY=:0\nWAYLAND_DISPLAY=wayland-0\nXAUTHORITY=$'/tmp/a b'\nLANG=fr_BE\n");
  // XAUTHORITY is missing because its value starts with $', HOME and LANG because of their names.
  EXPECT_EQ(shown, (DisplayVariables{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}));
  EXPECT_TRUE(displayVariablesIn("").empty());
  // A name without '=' gives no entry, and a last line without a newline is still read.
  EXPECT_TRUE(displayVariablesIn("DISPLAY\nPATH=/bin").empty());

  // The service started without a display, or with one that has gone.
  const std::vector<std::string> own{"PATH=/bin", "DISPLAY=:9", "XAUTHORITY=/old", "HOME=/h"};
  // The old :9 and /old go, the other entries keep their order, and the session's come last in the
  // map's name order.
  EXPECT_EQ(withSessionDisplay(own, shown),
            (std::vector<std::string>{"PATH=/bin", "HOME=/h", "DISPLAY=:0",
                                      "WAYLAND_DISPLAY=wayland-0"}));
  EXPECT_EQ(withSessionDisplay(own, {}), (std::vector<std::string>{"PATH=/bin", "HOME=/h"}));
  EXPECT_EQ(displayVariablesOf(own), (DisplayVariables{{"DISPLAY", ":9"}, {"XAUTHORITY", "/old"}}));
}

TEST(DialogUnavailable, WhatTheProgramSaidWhenItCouldNotShowItself) {
  struct Case {
    const char* name;
    bool exited;
    int status;
    std::string errors;
    std::string zenity, osascript;
  };
  // Both functions get the same outcome but may differ: exit status 1 with no error text means
  // nothing for zenity, yet a line for osascript. With exit status 0, "noise" is ignored by both.
  const Case cases[] = {
      {"GTK without a display", true, 1,
       "(zenity:5578): Gtk-WARNING **: 02:14:56.430: cannot open display: :5\n",
       "cannot open display: :5",
       "(zenity:5578): Gtk-WARNING **: 02:14:56.430: cannot open "
       "display: :5"},
      {"refused by the person", true, 1, "", "", "osascript: exit status 1"},
      {"zenity's own failure", true, 255, "zenity: bad option\n", "zenity: bad option",
       "zenity: bad option"},
      {"a script error", true, 1, "0:12: execution error: nope (-2700)\r\n", "",
       "0:12: execution error: nope (-2700)"},
      {"clicked", true, 0, "noise\n", "", ""},
      {"killed", false, 9, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOutcome o;
    o.exited = c.exited;
    o.status = c.status;
    o.errors = c.errors;
    EXPECT_EQ(zenityUnavailable(o), c.zenity);
    EXPECT_EQ(osascriptUnavailable(o), c.osascript);
  }
}

}  // namespace
}  // namespace ordivex
