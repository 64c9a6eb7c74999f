// The certificate's trust against stand-in certutil and security programs
// that record every call's exact arguments and keep state as the real ones
// do; and once against the real certutil when it is installed.
#include "autostart/cert_trust.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/stand_ins.h"

namespace ordivex {
namespace {

using namespace std::chrono_literals;

// certutil: -N makes the database's cert9.db, -A keeps the -i file as the
// entry, -L -a prints it (status 255 without one), -D removes it. "fail_<opt>"
// in $FAKE_DIR makes that option exit with status 3.
constexpr char kFakeCertutil[] = R"(#!/bin/sh
d=$FAKE_DIR
line=""
for a in "$@"; do line="$line|$a"; done
echo "certutil${line}" >> "$d/calls"
[ -e "$d/fail_$1" ] && exit 3
db=""; in=""; op=$1
while [ $# -gt 0 ]; do
  case "$1" in
    -d) db=${2#sql:}; shift ;;
    -i) in=$2; shift ;;
  esac
  shift
done
case "$op" in
  -N) : > "$db/cert9.db" ;;
  -A) cp "$in" "$d/entry" ;;
  -L) [ -e "$d/entry" ] || { echo "certutil: Could not find cert: ordivex-loopback" >&2; exit 255; }
      cat "$d/entry" ;;
  -D) [ -e "$d/entry" ] || exit 255; rm "$d/entry" ;;
esac
)";

// security: verify-cert succeeds when "trusted" exists; "fail_<verb>"
// makes that verb exit with status 2.
constexpr char kFakeSecurity[] = R"(#!/bin/sh
d=$FAKE_DIR
line=""
for a in "$@"; do line="$line|$a"; done
echo "security${line}" >> "$d/calls"
[ -e "$d/fail_$1" ] && exit 2
case "$1" in
  add-trusted-cert) : > "$d/trusted" ;;
  remove-trusted-cert) rm -f "$d/trusted" ;;
  verify-cert) [ -e "$d/trusted" ] || exit 1 ;;
esac
)";

constexpr char kPem[] =
    "-----BEGIN CERTIFICATE-----\nMIIBAAAA\nBBBB==\n-----END CERTIFICATE-----\n";

class CertTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
    ASSERT_TRUE(standIns_.add("certutil", kFakeCertutil));
    ASSERT_TRUE(standIns_.add("security", kFakeSecurity));
  }
  void flag(const std::string& name) { std::ofstream(dir_ + "/" + name).close(); }
  void writeCrt(const std::string& text = kPem) { std::ofstream(crt_) << text; }
  std::vector<std::string> calls() {
    std::ifstream in(dir_ + "/calls");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::remove((dir_ + "/calls").c_str());
    return out;
  }
  std::string db() const { return "sql:" + home_ + "/.pki/nssdb"; }

  testing::StandIns standIns_{"trust"};
  const std::string dir_ = standIns_.dir();
  const std::string home_ = dir_ + "/home";
  const std::string crt_ = dir_ + "/loopback.crt";
};

TEST_F(CertTrustTest, NssInstallAndUninstallExactArguments) {
  const std::string list = "certutil|-L|-d|" + db() + "|-n|ordivex-loopback|-a";
  const std::string del = "certutil|-D|-d|" + db() + "|-n|ordivex-loopback";
  const std::string add = "certutil|-A|-d|" + db() + "|-n|ordivex-loopback|-t|P,,|-i|" + crt_;

  // No certificate yet: said, nothing run.
  Expected<std::string> line = trustInNss(home_, crt_);
  ASSERT_TRUE(line.ok()) << line.error().text;
  EXPECT_EQ(*line, "[ordivex] certificat " + crt_ +
                       " absent : le service le crée à son premier démarrage ; relancez ensuite "
                       "« ordivex install » pour le faire approuver.");
  EXPECT_TRUE(calls().empty());

  // First install: the database is made (0700), then the certificate added.
  writeCrt();
  line = trustInNss(home_, crt_);
  ASSERT_TRUE(line.ok()) << line.error().text;
  EXPECT_EQ(*line, "[ordivex] \u2705 certificat approuvé pour ce compte (base NSS " + db() +
                       " : Chromium) : " + crt_);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"certutil|-N|-d|" + db() + "|--empty-password", list, add}));
  struct stat st {};
  ASSERT_EQ(::stat((home_ + "/.pki/nssdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(nssTrust(home_, crt_, 3s).value(), TrustState::trusted);
  calls();

  // Again: the old entry goes first, the database stays.
  line = trustInNss(home_, crt_);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(calls(), (std::vector<std::string>{list, del, list, add}));

  // A new certificate in the folder: the entry holds another one.
  writeCrt("-----BEGIN CERTIFICATE-----\nCCCC\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(nssTrust(home_, crt_, 3s).value(), TrustState::otherCertificate);
  calls();

  // Uninstall removes it; a second one has nothing to do and says nothing.
  line = untrustInNss(home_);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "[ordivex] \u2705 certificat retiré de la base NSS " + db() + ".");
  EXPECT_EQ(calls(), (std::vector<std::string>{list, del, list}));
  EXPECT_EQ(nssTrust(home_, crt_, 3s).value(), TrustState::notTrusted);
  calls();
  line = untrustInNss(home_);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "");
  EXPECT_EQ(calls(), (std::vector<std::string>{list}));
}

TEST_F(CertTrustTest, NssFailuresAndNoCertutil) {
  writeCrt();
  flag("fail_-A");
  Expected<std::string> line = trustInNss(home_, crt_);
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().text, "certutil -A -d " + db() + " -n ordivex-loopback -t P,, -i " + crt_ +
                                   ": exit status 3");
  std::remove((dir_ + "/fail_-A").c_str());
  flag("fail_-N");
  std::system(("rm -rf '" + home_ + "/.pki'").c_str());
  line = trustInNss(home_, crt_);
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().text, "certutil -N -d " + db() + " --empty-password: exit status 3");

  // Without certutil: one clear line, not a failure.
  ::setenv("PATH", "/nonexistent", 1);
  line = trustInNss(home_, crt_);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line,
            "[ordivex] certificat non approuvé : certutil absent (paquet libnss3-tools) ; "
            "Chromium ne s'y fiera pas en https (http reste possible).");
  EXPECT_EQ(nssTrust(home_, crt_, 3s).value(), TrustState::notTrusted);  // no database
}

TEST_F(CertTrustTest, KeychainExactArguments) {
  const std::string keychain = home_ + "/Library/Keychains/login.keychain-db";
  Expected<std::string> line = trustInKeychain(home_, crt_);
  ASSERT_TRUE(line.ok());
  EXPECT_NE(line->find(" absent : "), std::string::npos);
  EXPECT_EQ(untrustInKeychain(crt_).value(), "");
  EXPECT_TRUE(calls().empty());

  writeCrt();
  EXPECT_EQ(keychainTrust(crt_, 3s).value(), TrustState::notTrusted);
  line = trustInKeychain(home_, crt_);
  ASSERT_TRUE(line.ok()) << line.error().text;
  EXPECT_EQ(*line, "[ordivex] \u2705 certificat approuvé pour ce compte (trousseau " + keychain +
                       " : Safari, Chrome) : " + crt_);
  EXPECT_EQ(keychainTrust(crt_, 3s).value(), TrustState::trusted);
  line = untrustInKeychain(crt_);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(*line, "[ordivex] \u2705 approbation du certificat retirée : " + crt_);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                "security|verify-cert|-p|ssl|-c|" + crt_,
                "security|add-trusted-cert|-r|trustAsRoot|-p|ssl|-k|" + keychain + "|" + crt_,
                "security|verify-cert|-p|ssl|-c|" + crt_, "security|verify-cert|-p|ssl|-c|" + crt_,
                "security|remove-trusted-cert|" + crt_}));
  // Not trusted any more: nothing to take back, nothing said.
  EXPECT_EQ(untrustInKeychain(crt_).value(), "");
  EXPECT_EQ(calls(), (std::vector<std::string>{"security|verify-cert|-p|ssl|-c|" + crt_}));

  // A refusal (the password dialog cancelled) is a failure, with its command.
  flag("fail_add-trusted-cert");
  line = trustInKeychain(home_, crt_);
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.error().text, "security add-trusted-cert -r trustAsRoot -p ssl -k " + keychain +
                                   " " + crt_ + ": exit status 2");
}

// The real certutil, when installed (Debian's libnss3-tools): a database is
// made, the certificate added as a trusted peer, found, and removed.
TEST(CertTrustRealCertutil, AddsFindsAndRemoves) {
  if (::access("/usr/bin/certutil", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/certutil";
  if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl";
  const testing::TempDir tmp("nss");
  const std::string& home = tmp.path();
  const std::string crt = home + "/loopback.crt";
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + home +
      "/k.pem' -out '" + crt +
      "' -days 30 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const Expected<std::string> added = trustInNss(home, crt);
  ASSERT_TRUE(added.ok()) << added.error().text;
  EXPECT_EQ(added->rfind("[ordivex] \u2705 certificat approuvé", 0), 0u) << *added;
  EXPECT_EQ(nssTrust(home, crt, 10s).value(), TrustState::trusted);
  // Trusted as a peer, not as an authority.
  const std::string flags =
      "certutil -L -d sql:'" + home + "/.pki/nssdb' | grep -E '^ordivex-loopback +P,,' >/dev/null";
  EXPECT_EQ(std::system(flags.c_str()), 0);
  // Twice: still one entry.
  ASSERT_TRUE(trustInNss(home, crt).ok());
  const std::string count =
      "test \"$(certutil -L -d sql:'" + home + "/.pki/nssdb' | grep -c '^ordivex-loopback')\" = 1";
  EXPECT_EQ(std::system(count.c_str()), 0);
  const Expected<std::string> removed = untrustInNss(home);
  ASSERT_TRUE(removed.ok()) << removed.error().text;
  EXPECT_NE(removed->find("retiré"), std::string::npos);
  EXPECT_EQ(nssTrust(home, crt, 10s).value(), TrustState::notTrusted);
}

}  // namespace
}  // namespace ordivex
