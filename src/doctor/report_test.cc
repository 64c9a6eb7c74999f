/*
 * Checks the printed report, then the functions that judge the service's answer, the certificate
 * and the start file. The judging tests pass in made-up findings, mostly from tables, so no
 * service or certificate has to exist. Details are mostly compared as whole French texts, so a
 * change of wording has to be repeated here. One test connects to a real local port.
 */
#include "doctor/report.h"

#include <gtest/gtest.h>

#include "base/build_config.h"
#include "doctor/autostart_check.h"
#include "doctor/certificate_check.h"
#include "doctor/service_check.h"

namespace ordivex::doctor {
namespace {

TEST(DoctorReport, LinesJsonAndExitStatus) {
  // Holds each status once and a second failure without advice. The quotes, angle brackets and
  // accents are there for the JSON: quotes and brackets come out escaped, accents as they are.
  const CheckResults results = {
      passed("service", "le service répond"),
      failed("token", "jeton \"x\" <illisible>", "supprimez-le"),
      skipped("card", "lecteur « A » : pas de carte", "insérez-en une"),
      failed("dialog", "sans conseil", ""),
  };
  EXPECT_EQ(formatText(results),
            "[ok] le service répond\n"
            "[!!] jeton \"x\" <illisible> \u2192 supprimez-le\n"
            "[--] lecteur « A » : pas de carte (insérez-en une)\n"
            "[!!] sans conseil\n");
  // A skip's why is its reason, not advice; the overall status is the exit
  // status's.
  EXPECT_EQ(
      formatJson(results),
      "{\"version\":1,\"status\":\"fail\",\"ordivex\":\"" + std::string(kServiceVersion) +
          "\",\"checks\":["
          "{\"check\":\"service\",\"status\":\"ok\",\"detail\":\"le service répond\","
          "\"advice\":\"\",\"reason\":\"\"},"
          "{\"check\":\"token\",\"status\":\"fail\",\"detail\":\"jeton \\\"x\\\" "
          "\\u003cillisible\\u003e\",\"advice\":\"supprimez-le\",\"reason\":\"\"},"
          "{\"check\":\"card\",\"status\":\"skip\",\"detail\":\"lecteur « A » : pas de carte\","
          "\"advice\":\"\",\"reason\":\"insérez-en une\"},"
          "{\"check\":\"dialog\",\"status\":\"fail\",\"detail\":\"sans conseil\",\"advice\":\"\","
          "\"reason\":\"\"}]}"
          "\n");
  // With no checks nothing failed, so the status is ok and the array is empty.
  EXPECT_EQ(formatJson({}), "{\"version\":1,\"status\":\"ok\",\"ordivex\":\"" +
                                std::string(kServiceVersion) + "\",\"checks\":[]}\n");
  // The expected start is exactly 27 characters long, which leaves the version and the checks out
  // of the comparison. The skip among the results does not change the overall ok.
  EXPECT_EQ(formatJson({passed("a", "x"), skipped("b", "y", "z")}).substr(0, 27),
            "{\"version\":1,\"status\":\"ok\",");
  // Two of the results failed and the status is still 1: it is a flag, not a count.
  EXPECT_EQ(exitStatus(results), 1);
  EXPECT_EQ(exitStatus({passed("a", "x"), skipped("b", "y", "z")}), 0);
  EXPECT_EQ(exitStatus({}), 0);
}

TEST(DoctorService, WhatThePortAnswered) {
  using Kind = HealthAnswer::Kind;
  const std::string ours =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
      "{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.1.0\"}\n";
  struct Case {
    const char* name;
    HealthAnswer answer;
    Status status;
    std::string detail;  // the start of the detail
  };
  // The row of the other web server is used again below as cases[4], so a row added before it
  // would change what those lines test. The HTTP/1.0 row carries the right version and is still
  // taken for another program, as it lacks tokenRequired and the HTTP/1.1 status line. In the last
  // row the carriage return and line feed of the reply show up as two question marks.
  const Case cases[] = {
      {"this version",
       {Kind::answered, ours, ""},
       Status::ok,
       "le service répond sur http://127.0.0.1:8788 (v0.1.0)"},
      {"an older ordivex",
       {Kind::answered,
        "HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.0.9\"}",
        ""},
       Status::fail,
       "une autre version d'ordivex répond sur 127.0.0.1:8788 : v0.0.9 au lieu de v0.1.0"},
      {"nothing listens",
       {Kind::refused, "", "Connection refused"},
       Status::fail,
       "le service ne répond pas : aucun programme n'écoute sur 127.0.0.1:8788"},
      {"accepts, never answers",
       {Kind::silent, "", ""},
       Status::fail,
       "un programme accepte les connexions sur 127.0.0.1:8788 mais ne répond pas en 3 s"},
      {"another web server",
       {Kind::answered, "HTTP/1.1 404 Not Found\r\nserver: nginx/1.22\r\n\r\nnope", ""},
       Status::fail,
       "un autre programme occupe le port 8788 : GET /health a répondu « HTTP/1.1 404 Not "
       "Found », serveur « nginx/1.22 »"},
      {"a 200 that is not ordivex",
       {Kind::answered, "HTTP/1.0 200 OK\r\n\r\n{\"version\":\"0.1.0\"}", ""},
       Status::fail,
       "un autre programme occupe le port 8788 : GET /health a répondu « HTTP/1.0 200 OK »"},
      {"not HTTP",
       {Kind::answered, "SSH-2.0-OpenSSH_9.2\r\n", ""},
       Status::fail,
       "un autre programme occupe le port 8788 : sa réponse à GET /health n'est pas du HTTP "
       "(« SSH-2.0-OpenSSH_9.2?? »)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The program's own version is passed in, so the expected texts do not depend on the version
    // being built.
    const CheckResult r = judgeHealth(8788, c.answer, "0.1.0");
    EXPECT_EQ(r.check, "service");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.detail, c.detail);
    // Works both ways: an ok result must have no advice, and a failure must have some.
    EXPECT_EQ(r.advice.empty(), c.status == Status::ok) << r.advice;
  }
  // The program holding the port, when the system names it.
  HealthAnswer named = cases[4].answer;
  // Set on a copy, so that cases[4] keeps its empty owner for the check of the advice below.
  named.owner = "« nginx » (pid 42)";
  EXPECT_EQ(judgeHealth(8788, named, "0.1.0").detail,
            "un autre programme, « nginx » (pid 42), occupe le port 8788 : GET /health a répondu "
            "« HTTP/1.1 404 Not Found », serveur « nginx/1.22 »");
  // Another program is named for what to do too.
  EXPECT_NE(judgeHealth(8788, cases[4].answer, "0.1.0").advice.find("ORDIVEX_PORT"),
            std::string::npos);
  // Both ports lie outside 1 to 65535. The text must show 70000 itself; cut to 16 bits it would
  // have become 4464.
  EXPECT_EQ(checkService(0).status, Status::fail);
  EXPECT_EQ(checkService(70000).detail, "port 70000 hors de 1 à 65535 (ORDIVEX_PORT)");
}

TEST(DoctorService, AsksARealListener) {
  // Nothing listens on a port just closed: refused, at once.
  const HealthAnswer a = askHealth(1, std::chrono::milliseconds(3000));
  // Holds as long as nothing listens on port 1 of the machine running the test. A refusal has its
  // own kind, apart from silent, which stands for a program that accepts and never answers.
  EXPECT_EQ(a.kind, HealthAnswer::Kind::refused) << a.error;
}

TEST(DoctorCertificate, PresenceExpiryAndTrust) {
  using Dates = Expected<CertificateDates>;
  // The second member says whether the certificate has expired; the row for the expired one sets
  // it to true.
  const Dates good = CertificateDates{"2029-03-01", false};
  struct Case {
    const char* name;
    bool present;
    Dates dates;
    Expected<TrustState> trust;
    // The expected lines in order: the file's own first, then the one about trust if there is one.
    std::vector<std::pair<Status, std::string>> lines;
  };
  const std::string p = "/h/loopback.crt";
  // The first three rows expect a single line, because trust is not reported for a file that is
  // missing, unreadable or expired. The expired row shows it best: its certificate is trusted, yet
  // no second line comes.
  const Case cases[] = {
      {"missing",
       false,
       fail(""),
       TrustState::notTrusted,
       {{Status::skip, "certificat " + p + " absent"}}},
      {"unreadable",
       true,
       fail("pas un certificat PEM"),
       TrustState::notTrusted,
       {{Status::fail, "certificat " + p + " illisible (pas un certificat PEM)"}}},
      {"expired",
       true,
       Dates(CertificateDates{"2020-01-02", true}),
       TrustState::trusted,
       {{Status::fail, "certificat " + p + " expiré depuis le 2020-01-02"}}},
      {"trusted",
       true,
       good,
       TrustState::trusted,
       {{Status::ok, "certificat " + p + " valable jusqu'au 2029-03-01"},
        {Status::ok, "certificat approuvé pour ce compte"}}},
      {"not trusted",
       true,
       good,
       TrustState::notTrusted,
       {{Status::ok, "certificat " + p + " valable jusqu'au 2029-03-01"},
        {Status::fail,
         "certificat non approuvé : Safari et les navigateurs qui l'exigent refusent https sur "
         "127.0.0.1"}}},
      {"another one trusted",
       true,
       good,
       TrustState::otherCertificate,
       {{Status::ok, "certificat " + p + " valable jusqu'au 2029-03-01"},
        {Status::fail, "un autre certificat d'ordivex est approuvé, pas celui-ci"}}},
      {"no certutil",
       true,
       good,
       TrustState::noTool,
       {{Status::ok, "certificat " + p + " valable jusqu'au 2029-03-01"},
        {Status::skip, "approbation du certificat non vérifiée"}}},
      {"trust tool hangs",
       true,
       good,
       fail("certutil -L: no answer after 3000ms"),
       {{Status::ok, "certificat " + p + " valable jusqu'au 2029-03-01"},
        {Status::fail,
         "approbation du certificat non vérifiée : certutil -L: no answer after 3000ms"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResults got = judgeCertificate(p, c.present, c.dates, c.trust);
    // An ASSERT, because the loop below indexes c.lines by the size of got; a mismatch has to stop
    // the test first.
    ASSERT_EQ(got.size(), c.lines.size());
    // Where browsers reach plain http, a missing trust is no failure.
    const CheckResults optional =
        judgeCertificate(p, c.present, c.dates, c.trust, TrustNeed::optional);
    ASSERT_EQ(optional.size(), got.size());
    // trust can hold an error instead of a state, so it is tested before being read. The row where
    // the tool hangs is therefore not untrusted, and its failure must stay a failure when trust is
    // optional.
    const bool untrusted =
        c.trust && (*c.trust == TrustState::notTrusted || *c.trust == TrustState::otherCertificate);
    // The missing and unreadable rows are also notTrusted but give one line, so the size is needed
    // before optional[1] is read.
    if (untrusted && got.size() == 2) {
      EXPECT_EQ(optional[1].status, Status::skip);
      EXPECT_NE(optional[1].advice.find("http"), std::string::npos);
    } else {
      // Compares whole results, advice included: apart from a missing trust, the optional mode
      // must change nothing.
      EXPECT_EQ(optional, got);
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, c.lines[i].first);
      EXPECT_EQ(got[i].detail, c.lines[i].second);
      // The table leaves advice out, so this only demands that each failure says something about
      // what to do.
      if (got[i].status == Status::fail) {
        EXPECT_FALSE(got[i].advice.empty());
      }
    }
  }
}

TEST(DoctorAutostart, StartFileAgainstWhatInstallWrites) {
  const std::string expected = "ExecStart=\"/usr/bin/ordivex\"\n";
  // nullopt stands for a start file that is not there, which has its own text and the install
  // command as advice.
  const CheckResult missing = judgeStartFile("unité systemd", "/u", std::nullopt, expected);
  EXPECT_EQ(missing.status, Status::fail);
  EXPECT_EQ(missing.detail, "démarrage au login non installé (unité systemd /u introuvable)");
  EXPECT_EQ(missing.advice, "ordivex install");
  // The file exists but starts a program at another path. The same kind of line with a different
  // path is enough to fail.
  const CheckResult other = judgeStartFile(
      "unité systemd", "/u", std::string("ExecStart=\"/opt/old/ordivex\"\n"), expected);
  EXPECT_EQ(other.status, Status::fail);
  EXPECT_EQ(other.detail, "unité systemd /u : ne lance pas ce programme (autre chemin ou contenu)");
  // Passing the expected text as the file's content is the one case here that gives ok.
  EXPECT_EQ(judgeStartFile("unité systemd", "/u", expected, expected).status, Status::ok);
}

}  // namespace
}  // namespace ordivex::doctor
