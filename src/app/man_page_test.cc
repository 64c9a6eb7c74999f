#include "app/man_page.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

TEST(ManPage, LaysTheUsageOutAsSectionsAndEntries) {
  const std::string usage =
      "prog 1.2 : lit la carte.\n"
      "\n"
      "Usage : prog [a | b]\n"
      "\n"
      "  (sans argument)  démarre\n"
      "  a                fait a,\n"
      "                   puis encore (aussi -a)\n"
      "  -b, --b          fait b\n"
      "\n"
      "Variables :\n"
      "  X_Y  un réglage\n"
      "\n"
      "Dossier : /home/u/.config/p\n"
      "  f : un fichier\n"
      "  gg   : un autre\n"
      "Machine : /etc/p\n"
      "\n"
      "Journal : stderr ; systemd : journalctl\n";
  EXPECT_EQ(manPage(usage),
            ".TH \"PROG\" 1 \"\" \"prog 1.2\" \"Commandes de l\\(aqutilisateur\"\n"
            ".SH \"NOM\"\n"
            "prog \\- lit la carte.\n"
            ".SH \"SYNOPSIS\"\n"
            "prog [a | b]\n"
            ".SH \"DESCRIPTION\"\n"
            ".TP\n\\fB(sans argument)\\fR\nd\\[u00E9]marre\n"
            ".TP\n\\fBa\\fR\nfait a,\npuis encore (aussi \\-a)\n"
            ".TP\n\\fB\\-b, \\-\\-b\\fR\nfait b\n"
            ".SH \"VARIABLES\"\n"
            ".TP\n\\fBX_Y\\fR\nun r\\[u00E9]glage\n"
            ".SH \"DOSSIER\"\n"
            "/home/u/.config/p\n"
            // One blank between: a line of its own, not an entry.
            ".br\nf : un fichier\n"
            ".br\ngg   : un autre\n"
            ".PP\nMachine : /etc/p\n"
            ".SH \"JOURNAL\"\n"
            "stderr ; systemd : journalctl\n"
            ".SH \"VOIR AUSSI\"\n"
            "La documentation dans /usr/share/doc/ordivex : README.md, puis docs/ (l\\(aqAPI "
            "HTTP, les navigateurs, le d\\[u00E9]marrage au login, le d\\[u00E9]ploiement, le "
            "support).\n");
}

TEST(ManPage, EscapesWhatRoffWouldReadAsItsOwn) {
  struct Case {
    const char* line;
    const char* roff;
  } cases[] = {
      {".start", "\\&.start"},      // a request line
      {"'start", "\\&\\(aqstart"},  // the other request character
      {"a\\b", "a\\eb"},            // roff's escape character
      {"--help", "\\-\\-help"},     // minus signs, not hyphens
      {"« ü » — ✓", "\\[u00AB] \\[u00FC] \\[u00BB] \\[u2014] \\[u2713]"},
      {"bad \xFF byte", "bad \\[uFFFD] byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string page = manPage(std::string("p 1 : x\n\n") + c.line + "\n");
    EXPECT_NE(page.find(std::string(".SH \"DESCRIPTION\"\n") + c.roff + "\n"), std::string::npos)
        << page;
  }
}

}  // namespace
}  // namespace ordivex
