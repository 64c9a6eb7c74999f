#include "autostart/autostart_plist.h"

#include "base/build_config.h"
#include "base/path_join.h"
#include "config/config_path.h"

namespace ordivex {

namespace {

std::string escapeXmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again: "/a&b"
  // gives "/a&amp;b".
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string plistWith(std::string_view label, std::string_view program,
                      std::string_view environment) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  s += "<plist version=\"1.0\">\n";
  s += "<dict>\n";
  s += "  <key>Label</key><string>";
  s += label;
  s += "</string>\n";
  s += "  <key>ProgramArguments</key><array><string>";
  s += escapeXmlText(program);
  s += "</string></array>\n";
  s += environment;
  s += "  <key>RunAtLoad</key><true/>\n";
  // launchd.plist(5): KeepAlive's Crashed true restarts the job when it ends
  // by a signal that usually means a crash (SIGSEGV, SIGBUS, SIGILL, ...),
  // and not after a clean exit, a stop (SIGTERM) or a start that failed
  // (the port taken: exit status 1), which would only start it again and again.
  s += "  <key>KeepAlive</key><dict><key>Crashed</key><true/></dict>\n";
  s += "</dict>\n";
  s += "</plist>\n";
  return s;
}

}  // namespace

std::string plistPath() {
  return joinPath({homeDir(), "Library", "LaunchAgents", std::string(kAgentLabel) + ".plist"});
}

std::string plistContent(std::string_view label, std::string_view program) {
  return plistWith(label, program, "");
}

std::string machinePlistPath() {
  return joinPath({"/Library/LaunchAgents", std::string(kAgentLabel) + ".plist"});
}

std::string machinePlistContent(std::string_view label, std::string_view program) {
  return plistWith(label, program,
                   "  <key>EnvironmentVariables</key><dict><key>ORDIVEX_TRUST_AT_START</key>"
                   "<string>1</string></dict>\n");
}

}  // namespace ordivex
