#include "app/man_page.h"

#include <cstdio>
#include <vector>

#include "app/app_texts.h"
#include "base/build_config.h"
#include "base/text_join.h"
#include "base/utf8.h"
#include "config/config_path.h"

namespace ordivex {

namespace {

// The text of one line for roff: a backslash, a minus (which roff would
// set as a hyphen), an apostrophe (a closing quote) and every character
// outside ASCII written as roff's escapes, and a control character at the
// start of a line made plain.
std::string roff(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out += "\\&";
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\e";
      } else if (c == '-') {
        out += "\\-";
      } else if (c == '\'') {
        out += "\\(aq";
      } else {
        out.push_back(static_cast<char>(c));
      }
      text.remove_prefix(1);
      continue;
    }
    const Rune r = decodeRune(text);
    char code[16];
    std::snprintf(code, sizeof code, "\\[u%04X]", static_cast<unsigned>(r.cp));
    out += r.valid ? code : "\\[uFFFD]";
    text.remove_prefix(r.size);
  }
  return out;
}

std::string_view trimmedEnd(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::size_t indentOf(std::string_view line) {
  const std::size_t n = line.find_first_not_of(' ');
  return n == std::string_view::npos ? line.size() : n;
}

std::vector<std::vector<std::string_view>> paragraphs(std::string_view text) {
  std::vector<std::vector<std::string_view>> out(1);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmedEnd(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) {
      if (!out.back().empty()) out.emplace_back();
    } else {
      out.back().push_back(line);
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "<word> : <text>", the blanks before the colon as many as the line's
// neighbours need to line up: a line of its own, never an entry.
bool namedLine(std::string_view rest) {
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::size_t colon = rest.find_first_not_of(' ', blank);
  return colon != std::string_view::npos && rest.substr(colon, 2) == ": ";
}

// A line at the left margin that opens a section: "<Heading> :" or
// "<Heading> : <text>".
struct Heading {
  std::string_view title, text;
};
bool headingOf(std::string_view line, Heading& h) {
  if (indentOf(line) != 0) return false;
  if (line.size() > 2 && line.substr(line.size() - 2) == " :") {
    h = {line.substr(0, line.size() - 2), {}};
    return true;
  }
  const std::size_t colon = line.find(" : ");
  if (colon == std::string_view::npos) return false;
  h = {line.substr(0, colon), line.substr(colon + 3)};
  return true;
}

class Page {
 public:
  void section(std::string_view title) {
    out_ += join({".SH \"", roff(title), "\"\n"});
    inEntry_ = false;
  }
  void paragraph() { out_ += ".PP\n"; }
  void text(std::string_view line) { out_ += join({roff(line), "\n"}); }

  // The lines of one paragraph below its heading, if any.
  void body(const std::vector<std::string_view>& lines, std::size_t from) {
    std::size_t textColumn = 0;
    inEntry_ = false;
    bool afterIndented = false;
    for (std::size_t i = from; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      const std::size_t indent = indentOf(line);
      if (indent == 0) {
        if (afterIndented) out_ += ".PP\n";
        inEntry_ = afterIndented = false;
        text(line);
        continue;
      }
      afterIndented = true;
      if (inEntry_ && indent >= textColumn) {
        text(line.substr(indent));
        continue;
      }
      const std::string_view rest = line.substr(indent);
      const std::size_t gap = rest.find("  ");
      if (gap == std::string_view::npos || namedLine(rest)) {
        // An indented line that is no entry: a line of its own.
        out_ += inEntry_ ? ".PP\n" : ".br\n";
        inEntry_ = false;
        text(rest);
        continue;
      }
      const std::size_t after = rest.find_first_not_of(' ', gap);
      textColumn = indent + after;
      out_ +=
          join({".TP\n\\fB", roff(rest.substr(0, gap)), "\\fR\n", roff(rest.substr(after)), "\n"});
      inEntry_ = true;
    }
  }

  std::string out_;

 private:
  bool inEntry_ = false;
};

}  // namespace

std::string manPageUsage() {
  return helpText(kServiceVersion, kManConfigDirLinux, machineSettingsPlace(), kLogPlacesLinux);
}

std::string manPage(std::string_view usage) {
  const auto parts = paragraphs(usage);
  Page page;
  std::string_view program = "ordivex";
  std::string_view source;
  std::string_view summary;
  std::size_t first = 0;
  if (!parts.empty()) {
    Heading h;
    if (headingOf(parts[0][0], h)) {
      source = h.title;
      program = h.title.substr(0, h.title.find(' '));
      summary = h.text;
      first = 1;
    }
  }
  page.out_ += join({".TH \"", roff(upper(program)), "\" 1 \"\" \"", roff(source), "\" \"",
                     roff(kManSection), "\"\n"});
  page.section(kManHeadingName);
  page.text(join({program, " - ", summary}));
  bool described = false;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto& lines = parts[p];
    std::size_t from = p == 0 ? first : 0;
    Heading h;
    if (from < lines.size() && headingOf(lines[from], h)) {
      if (h.title == kUsageWord) {
        page.section(kManHeadingSynopsis);
      } else {
        page.section(upper(h.title));
      }
      if (!h.text.empty()) page.text(h.text);
      ++from;
    } else if (from < lines.size()) {
      if (!described) {
        page.section(kManHeadingDescription);
        described = true;
      } else {
        page.paragraph();
      }
    }
    if (from < lines.size()) page.body(lines, from);
  }
  page.section(kManHeadingSeeAlso);
  page.text(kManSeeAlso);
  return page.out_;
}

}  // namespace ordivex
