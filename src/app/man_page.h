// The manual page ordivex.1, made from the usage that --help prints, so that
// the two say the same: the page is that text laid out in roff's man macros.
#pragma once

#include <string>
#include <string_view>

namespace ordivex {

// The usage text as the manual page gives it: the configuration folder and
// the log's places of the Linux program, written for any user.
std::string manPageUsage();

// The usage text laid out as a manual page of section 1, read as --help
// writes it: paragraphs between blank lines; the first one's first line
// "<program> <version> : <summary>" gives the page's header and its name
// line; "Usage : <synopsis>" gives the synopsis; a paragraph opened by a
// line "<Heading> :" or "<Heading> : <text>" at the left margin is a section
// of that heading (the text, if any, its first line); other paragraphs go
// into the description. An indented line "<term>  <text>" (two blanks or
// more between, and no colon after them) is an entry; an indented line that begins at or past its
// text's column goes on with it; any other indented line stands on a line
// of its own, and a line at the left margin is running text. Every
// character is escaped for roff, those outside ASCII as \[uXXXX].
std::string manPage(std::string_view usage);

}  // namespace ordivex
