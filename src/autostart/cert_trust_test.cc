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

// security: the login keychain's certificates and the user's trust settings
// kept by SHA-1 in $FAKE_DIR ("keychain", "trusted"), with the refusals of
// Apple's tool:
// - add-trusted-cert (security(1); SecTrustSettings.h): -r trustRoot "can
//   only be applied to root (self-signed) certs", -r trustAsRoot "can only be
//   applied to non-root certs"; the wrong one fails with errSecParam, "One or
//   more parameters passed to a function were not valid.", exit status 1. A
//   certificate file that cannot be read: "Error reading file <file>", 1.
//   Without a session that can ask the password ("no_gui": ssh):
//   "The authorization was denied since no user interaction was possible.", 1;
//   the password dialog cancelled ("cancel"): "The authorization was
//   canceled by the user.", 1. Else the certificate goes into the -k
//   keychain and is trusted.
// - verify-cert -c <file> -p ssl: status 0 only when it is trusted.
// - find-certificate -a -c <name> -Z <keychain>: "SHA-1 hash: <hex>" for
//   each certificate of the keychain; none is errSecItemNotFound, status 44.
// - delete-certificate -Z <hash> [-t] <keychain>: one not there is "Unable to
//   delete certificate matching ...", 1; -t takes its trust settings too.
// - remove-trusted-cert <file>: trust settings that are not there,
//   "SecTrustSettingsRemoveTrustSettings: The specified item could not be
//   found in the keychain.", 1.
// "fail_<verb>" makes that verb exit with status 2.
constexpr char kFakeSecurity[] = R"SH(#!/bin/sh
d=$FAKE_DIR
line=""
for a in "$@"; do line="$line|$a"; done
echo "security${line}" >> "$d/calls"
[ -e "$d/fail_$1" ] && exit 2
touch "$d/keychain" "$d/trusted"
sha1() { openssl x509 -noout -fingerprint -sha1 -in "$1" | sed 's/.*=//; s/://g'; }
verb=$1; shift
last=""; for a in "$@"; do last=$a; done
case "$verb" in
  add-trusted-cert)
    result=trustRoot
    while [ $# -gt 1 ]; do [ "$1" = -r ] && result=$2; shift; done
    openssl x509 -noout -in "$last" 2>/dev/null || { echo "Error reading file $last" >&2; exit 1; }
    subject=$(openssl x509 -noout -subject -nameopt compat -in "$last" | sed 's/^subject=//')
    issuer=$(openssl x509 -noout -issuer -nameopt compat -in "$last" | sed 's/^issuer=//')
    if [ "$subject" = "$issuer" ]; then root=yes; else root=no; fi
    if { [ "$result" = trustAsRoot ] && [ $root = yes ]; } ||
       { [ "$result" = trustRoot ] && [ $root = no ]; }; then
      echo "SecTrustSettingsSetTrustSettings: One or more parameters passed to a function were not valid." >&2
      exit 1
    fi
    [ -e "$d/no_gui" ] && { echo "SecTrustSettingsSetTrustSettings: The authorization was denied since no user interaction was possible." >&2; exit 1; }
    [ -e "$d/cancel" ] && { echo "SecTrustSettingsSetTrustSettings: The authorization was canceled by the user." >&2; exit 1; }
    h=$(sha1 "$last")
    grep -qx "$h" "$d/keychain" || echo "$h" >> "$d/keychain"
    grep -qx "$h" "$d/trusted" || echo "$h" >> "$d/trusted"
    ;;
  verify-cert)
    while [ $# -gt 0 ]; do [ "$1" = -c ] && f=$2; shift; done
    grep -qx "$(sha1 "$f")" "$d/trusted" || { echo "Cert Verify Result: CSSMERR_TP_NOT_TRUSTED" >&2; exit 1; }
    echo "...certificate verification successful."
    ;;
  find-certificate)
    [ -s "$d/keychain" ] || { echo "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain." >&2; exit 44; }
    sed 's/^/SHA-1 hash: /' "$d/keychain"
    ;;
  delete-certificate)
    h=""; t=no
    while [ $# -gt 0 ]; do case "$1" in -Z) h=$2; shift ;; -t) t=yes ;; esac; shift; done
    grep -qx "$h" "$d/keychain" || { echo "Unable to delete certificate matching \"$h\"" >&2; exit 1; }
    grep -vx "$h" "$d/keychain" > "$d/k.new"; mv "$d/k.new" "$d/keychain"
    if [ $t = yes ]; then grep -vx "$h" "$d/trusted" > "$d/t.new"; mv "$d/t.new" "$d/trusted"; fi
    ;;
  remove-trusted-cert)
    h=$(sha1 "$last")
    grep -qx "$h" "$d/trusted" || { echo "SecTrustSettingsRemoveTrustSettings: The specified item could not be found in the keychain." >&2; exit 1; }
    grep -vx "$h" "$d/trusted" > "$d/t.new"; mv "$d/t.new" "$d/trusted"
    ;;
esac
exit 0
)SH";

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
  // A new self-signed certificate, as the service makes one.
  bool makeSelfSigned(const std::string& path) {
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + dir_ +
        "/k.pem' -out '" + path +
        "' -days 30 -subj /O=ordivex/CN=localhost -addext basicConstraints=critical,CA:FALSE "
        "2>/dev/null";
    return std::system(make.c_str()) == 0;
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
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

TEST_F(CertTrustTest, KeychainTrustsTheSelfSignedCertificateAndTakesItOutAgain) {
  if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl";
  const std::string keychain = home_ + "/Library/Keychains/login.keychain-db";
  Expected<std::string> line = trustInKeychain(home_, crt_);
  ASSERT_TRUE(line.ok());
  EXPECT_NE(line->find(" absent : "), std::string::npos);
  EXPECT_EQ(untrustInKeychain(home_, crt_).value(), "");
  EXPECT_TRUE(calls().empty());

  ASSERT_TRUE(makeSelfSigned(crt_));
  const std::string sha1 = certificateSha1(readAll(crt_)).value();
  ASSERT_EQ(sha1.size(), 40u);
  EXPECT_EQ(keychainTrust(crt_, 3s).value(), TrustState::notTrusted);
  line = trustInKeychain(home_, crt_);
  ASSERT_TRUE(line.ok()) << line.error().text;
  EXPECT_EQ(*line, "[ordivex] \u2705 certificat approuvé pour ce compte (trousseau " + keychain +
                       " : Safari, Chrome) : " + crt_);
  EXPECT_EQ(keychainTrust(crt_, 3s).value(), TrustState::trusted);
  // Uninstall takes the certificate itself out of the keychain, its trust
  // with it.
  line = untrustInKeychain(home_, crt_);
  ASSERT_TRUE(line.ok()) << line.error().text;
  EXPECT_EQ(*line, "[ordivex] \u2705 certificat retiré du trousseau " + keychain + " : " + crt_);
  const std::string find = "security|find-certificate|-a|-c|localhost|-Z|" + keychain;
  EXPECT_EQ(calls(),
            (std::vector<std::string>{
                "security|verify-cert|-p|ssl|-c|" + crt_,
                "security|add-trusted-cert|-r|trustRoot|-p|ssl|-k|" + keychain + "|" + crt_,
                "security|verify-cert|-p|ssl|-c|" + crt_, find,
                "security|delete-certificate|-Z|" + sha1 + "|-t|" + keychain}));
  EXPECT_EQ(keychainTrust(crt_, 3s).value(), TrustState::notTrusted);
  calls();
  // Nothing left: nothing taken back, nothing said.
  EXPECT_EQ(untrustInKeychain(home_, crt_).value(), "");
  EXPECT_EQ(calls(), (std::vector<std::string>{find, "security|verify-cert|-p|ssl|-c|" + crt_}));

  // The refusals of a Mac: the password dialog cancelled, no session to ask it
  // in (ssh); each a failure with its command.
  for (const char* why : {"cancel", "no_gui"}) {
    SCOPED_TRACE(why);
    flag(why);
    line = trustInKeychain(home_, crt_);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().text, "security add-trusted-cert -r trustRoot -p ssl -k " + keychain +
                                     " " + crt_ + ": exit status 1");
    std::remove((dir_ + "/" + why).c_str());
  }
}

// The stand-in refuses as Apple's tool does: the arguments install used to
// give (trustAsRoot for a self-signed certificate), and a file that is not
// there.
TEST_F(CertTrustTest, KeychainStandInRefusesWhatSecurityRefuses) {
  if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl";
  ASSERT_TRUE(makeSelfSigned(crt_));
  const std::string keychain = home_ + "/Library/Keychains/login.keychain-db";
  EXPECT_NE(std::system(("security add-trusted-cert -r trustAsRoot -p ssl -k '" + keychain + "' '" +
                         crt_ + "' 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_NE(std::system(("security add-trusted-cert -r trustRoot -p ssl -k '" + keychain + "' '" +
                         dir_ + "/none.crt' 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(keychainTrust(crt_, 3s).value(), TrustState::notTrusted);
}

// The service, once it has replaced its certificate: the old one out of the
// keychain, the new one trusted, said in the log; an old one not trusted is
// said at each start until it is.
TEST_F(CertTrustTest, KeychainAtStartTrustsARenewedCertificate) {
  if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl";
  const std::string keychain = home_ + "/Library/Keychains/login.keychain-db";
  ASSERT_TRUE(makeSelfSigned(crt_));
  const std::string oldPem = readAll(crt_);
  EXPECT_EQ(keychainAtStart(home_, crt_, false, ""),
            "[ordivex] certificat " + crt_ +
                " non approuvé : Safari ne joint pas le service en https tant que « ordivex "
                "install » ne l'a pas fait approuver.");
  ASSERT_TRUE(trustInKeychain(home_, crt_).ok());
  EXPECT_EQ(keychainAtStart(home_, crt_, false, ""), "");

  ASSERT_TRUE(makeSelfSigned(crt_));  // renewed
  EXPECT_EQ(keychainTrust(crt_, 3s).value(), TrustState::notTrusted);
  calls();
  EXPECT_EQ(keychainAtStart(home_, crt_, true, oldPem),
            "[ordivex] \u2705 certificat approuvé pour ce compte (trousseau " + keychain +
                " : Safari, Chrome) : " + crt_);
  EXPECT_EQ(keychainTrust(crt_, 3s).value(), TrustState::trusted);
  const std::string oldSha1 = certificateSha1(oldPem).value();
  std::vector<std::string> got = calls();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], "security|delete-certificate|-Z|" + oldSha1 + "|-t|" + keychain);
  EXPECT_EQ(readAll(dir_ + "/keychain"), certificateSha1(readAll(crt_)).value() + "\n");

  // Refused (cancelled): the log says so, with what to do.
  ASSERT_TRUE(makeSelfSigned(crt_));
  flag("cancel");
  EXPECT_EQ(keychainAtStart(home_, crt_, true, ""),
            "[ordivex] nouveau certificat " + crt_ +
                " non approuvé (security add-trusted-cert -r trustRoot -p ssl -k " + keychain +
                " " + crt_ +
                ": exit status 1) : Safari ne joint pas le service en https ; lancez « ordivex "
                "install ».");
}

// Linux: a renewed certificate is trusted again where our entry held the one
// before; where the person never trusted one, nothing is done.
TEST_F(CertTrustTest, NssAtStartTrustsARenewedCertificateAgain) {
  writeCrt();
  EXPECT_EQ(nssAtStart(home_, crt_, true), "");  // no database: never trusted
  ASSERT_TRUE(trustInNss(home_, crt_).ok());
  EXPECT_EQ(nssAtStart(home_, crt_, false), "");
  writeCrt("-----BEGIN CERTIFICATE-----\nCCCC\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(nssTrust(home_, crt_, 3s).value(), TrustState::otherCertificate);
  EXPECT_EQ(nssAtStart(home_, crt_, true),
            "[ordivex] \u2705 certificat approuvé pour ce compte (base NSS " + db() +
                " : Chromium) : " + crt_);
  EXPECT_EQ(nssTrust(home_, crt_, 3s).value(), TrustState::trusted);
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
