#include "autostart/autostart_unit.h"

#include "base/path_join.h"
#include "config/config_path.h"

namespace ordivex {

namespace {

std::string configBase() {
  std::string base = platformUserConfigDir();
  if (base.empty()) base = joinPath({homeDir(), ".config"});
  return base;
}

}  // namespace

std::string unitPath() { return joinPath({configBase(), "systemd", "user", kUnitName}); }

std::string desktopEntryPath() { return joinPath({configBase(), "autostart", "ordivex.desktop"}); }

Expected<std::string> unitExecWord(std::string_view program) {
  std::string out = "\"";
  for (const char c : program) {
    // Without the cast, where char is signed, the bytes of "é" would be negative, fall below 0x20
    // and be refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || c == '\'' || u < 0x20 || u == 0x7f) {
      return fail(
          "a systemd unit cannot start a program whose path holds a quote, a backslash "
          "or a control character: " +
          std::string(program));
    }
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string desktopExecValue(std::string_view program) {
  std::string out = "\"";
  for (const char c : program) {
    switch (c) {
      // A reader undoes two layers: the string escapes turn four backslashes into two, then the
      // quoting turns two into one.
      case '\\':
        out += "\\\\\\\\";  // quoting's "\\", each backslash doubled again
        break;
      case '"':
      case '`':
      case '$':
        out += "\\\\";  // quoting's "\", doubled by the string escapes
        out += c;
        break;
      case '%':
        out += "%%";
        break;
      // Line feed, tab and carriage return need the string escapes alone, hence a single backslash
      // here.
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

Expected<std::string> unitContent(std::string_view program) {
  Expected<std::string> exec = unitExecWord(program);
  if (!exec) return exec;
  std::string s;
  s += "[Unit]\n";
  s += "Description=ordivex: lecture de la carte eID pour ZentaVolta\n";
  // systemd.special(7): graphical-session.target is active while a graphical
  // session runs; a service that belongs to that session is PartOf it (it
  // stops with the session) and ordered after it, so that it starts once the
  // session has given the user manager its DISPLAY or WAYLAND_DISPLAY.
  s += "PartOf=graphical-session.target\n";
  s += "After=graphical-session.target\n";
  s += "\n";
  s += "[Service]\n";
  s += "ExecStart=" + *exec + "\n";
  s += "Restart=on-failure\n";
  s += "\n";
  s += "[Install]\n";
  s += "WantedBy=graphical-session.target\n";
  return s;
}

std::string desktopEntryContent(std::string_view program) {
  std::string s;
  s += "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Name=ordivex\n";
  s += "Comment=Lecture de la carte eID pour ZentaVolta\n";
  s += "Exec=" + desktopExecValue(program) + "\n";
  s += "Terminal=false\n";
  s += "NoDisplay=true\n";
  s += "X-GNOME-Autostart-enabled=true\n";
  return s;
}

}  // namespace ordivex
