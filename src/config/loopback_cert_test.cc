#include "config/loopback_cert.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "config/loopback_x509.h"
#include "testing/temp_dir.h"

namespace ordivex {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kDay = 24 * 60 * 60;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert parse(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

// Checks every field the certificate must have, as a browser reads them.
void expectLoopbackFields(const std::string& pem, std::time_t madeAt) {
  const Cert cert = parse(pem);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

  // Self-signed with an ECDSA P-256 key.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char group[32] = {};
  size_t groupLen = 0;
  EXPECT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &groupLen), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(cert.get(), key), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);

  // Serial: 128 random bits, positive.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_LE(BN_num_bits(serial), 128);
  EXPECT_GT(BN_num_bits(serial), 64);  // a chance of 2^-64 to see this fail
  BN_free(serial);

  // Valid 825 days from the moment it was made.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                           X509_get0_notAfter(cert.get())),
            1);
  EXPECT_EQ(days, 825);
  EXPECT_EQ(seconds, 0);
  std::time_t at = madeAt;
  EXPECT_LE(X509_cmp_time(X509_get0_notBefore(cert.get()), &at), 0) << "not before now";
  std::time_t justBefore = madeAt - 1;
  EXPECT_GT(X509_cmp_time(X509_get0_notBefore(cert.get()), &justBefore), 0);

  // basicConstraints critical CA:FALSE.
  int crit = -1;
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert.get(), NID_basic_constraints, &crit, nullptr));
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(crit, 1);
  EXPECT_EQ(bc->ca, 0);
  BASIC_CONSTRAINTS_free(bc);

  // keyUsage digitalSignature alone, extendedKeyUsage serverAuth alone.
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_purpose(cert.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
  EXPECT_EQ(X509_check_ca(cert.get()), 0);

  // subjectAltName: IP 127.0.0.1, IP ::1, DNS localhost, nothing else.
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_NE(X509_check_ip_asc(cert.get(), "127.0.0.2", 0), 1);
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(sk_GENERAL_NAME_num(names), 3);
  GENERAL_NAMES_free(names);
}

// The SHA-256 fingerprint of a PEM certificate, as the report writes it.
std::string fingerprintOf(const std::string& pem) {
  const Cert cert = parse(pem);
  unsigned char md[32];
  unsigned int n = 0;
  X509_digest(cert.get(), EVP_sha256(), md, &n);
  std::string out;
  char hex[4];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
    out += hex;
  }
  return out;
}

class LoopbackCertTest : public ::testing::Test {
 public:
  std::string key() const { return dir_ + "/loopback.key"; }
  std::string crt() const { return dir_ + "/loopback.crt"; }

  LoopbackTls load(std::time_t now = std::time(nullptr)) {
    warnings_.clear();
    const ConfigFolder folder(dir_, warnings_);
    return loadOrCreateLoopbackCert(folder, warnings_, now);
  }
  std::string allWarnings() const {
    std::string out;
    for (const auto& w : warnings_) out += w + "\n";
    return out;
  }

  const testing::TempDir tmp_{"cert"};
  const std::string root_ = tmp_.path();
  const std::string dir_ = root_ + "/cfg/zentavolta-ordivex";
  Warnings warnings_;
};

TEST_F(LoopbackCertTest, MadeAtFirstStartWithItsFieldsAndModes) {
  const mode_t old = ::umask(022);
  const std::time_t now = std::time(nullptr);
  const LoopbackTls tls = load(now);
  ::umask(old);
  ASSERT_TRUE(tls.offered);
  ASSERT_TRUE(tls.cert) << tls.offReason;
  EXPECT_TRUE(warnings_.empty()) << allWarnings();
  EXPECT_EQ(modeOf(dir_), 0700u);
  EXPECT_EQ(modeOf(crt()), 0644u);
  EXPECT_EQ(modeOf(key()), 0600u);
  EXPECT_EQ(readAll(crt()), tls.cert->certificatePem);
  EXPECT_EQ(readAll(key()), tls.cert->privateKeyPem);
  EXPECT_NE(tls.cert->privateKeyPem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(tls.cert->fingerprint, fingerprintOf(tls.cert->certificatePem));
  EXPECT_EQ(tls.cert->notAfter, now + 825 * kDay);
  ASSERT_NO_FATAL_FAILURE(expectLoopbackFields(readAll(crt()), now));

  // Two certificates never share a serial or a key.
  const NewCertificate other = makeLoopbackCertificate(now).value();
  const Cert a = parse(tls.cert->certificatePem), b = parse(other.certificatePem);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a.get()), X509_get0_serialNumber(b.get())), 0);
  EXPECT_NE(other.privateKeyPem, tls.cert->privateKeyPem);

  // The report's line: the fingerprint and the last day, in UTC.
  LoopbackCert fixed = *tls.cert;
  fixed.notAfter = 1869868800;  // 2029-04-03 00:00:00 UTC
  EXPECT_EQ(httpsReportLine(8788, fixed),
            "[ordivex] https sur https://127.0.0.1:8788 (certificat "
            "SHA-256 " +
                tls.cert->fingerprint + ", valable jusqu'au 2029-04-03)");
}

// What a start finds, and whether it keeps the pair or makes a new one.
TEST_F(LoopbackCertTest, KeptOrReplaced) {
  const std::time_t now = std::time(nullptr);
  struct Case {
    std::string name;
    std::function<void(LoopbackCertTest&)> spoil;  // after a good pair was made
    bool kept;
    std::string warning;  // a piece of the one warning expected; empty: none
  };
  const std::vector<Case> cases = {
      {"good pair", [](LoopbackCertTest&) {}, true, ""},
      {"cert writable by others: repaired, as every file of the folder",
       [](LoopbackCertTest& t) { ::chmod(t.crt().c_str(), 0666); }, true, "droits corrigés"},
      {"key 0644", [](LoopbackCertTest& t) { ::chmod(t.key().c_str(), 0644); }, false,
       "clé TLS " + dir_ + "/loopback.key écartée (accessible à d'autres utilisateurs)"},
      {"key 0640", [](LoopbackCertTest& t) { ::chmod(t.key().c_str(), 0640); }, false,
       "accessible à d'autres utilisateurs"},
      {"key a symbolic link",
       [](LoopbackCertTest& t) {
         fs::rename(t.key(), t.dir_ + "/elsewhere.key");
         fs::create_symlink(t.dir_ + "/elsewhere.key", t.key());
       },
       false, "écartée (lien symbolique)"},
      {"key a named pipe, never waited on",
       [](LoopbackCertTest& t) {
         fs::remove(t.key());
         ::mkfifo(t.key().c_str(), 0600);
       },
       false, "pas un fichier ordinaire"},
      {"cert of another key",
       [now](LoopbackCertTest& t) {
         writeAll(t.crt(), makeLoopbackCertificate(now).value().certificatePem, 0644);
       },
       false, "ne correspond pas à la clé"},
      {"expiring in 10 days",
       [now](LoopbackCertTest& t) {
         const NewCertificate old = makeLoopbackCertificate(now - 815 * kDay).value();
         writeAll(t.key(), old.privateKeyPem, 0600);
         writeAll(t.crt(), old.certificatePem, 0644);
       },
       false, "remplacé (valable jusqu'au "},
      {"garbage cert", [](LoopbackCertTest& t) { writeAll(t.crt(), "not a certificate\n", 0644); },
       false, "certificat illisible"},
      {"garbage key",
       [](LoopbackCertTest& t) { writeAll(t.key(), std::string(300, '\x16'), 0600); }, false,
       "clé illisible"},
      {"empty files",
       [](LoopbackCertTest& t) {
         writeAll(t.key(), "", 0600);
         writeAll(t.crt(), "", 0644);
       },
       false, "remplacé"},
      {"cert missing", [](LoopbackCertTest& t) { fs::remove(t.crt()); }, false,
       "absent ou illisible"},
      {"key missing", [](LoopbackCertTest& t) { fs::remove(t.key()); }, false,
       "clé absente ou illisible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    const LoopbackTls first = load(now);
    ASSERT_TRUE(first.cert) << first.offReason;
    c.spoil(*this);

    const LoopbackTls again = load(now);
    ASSERT_TRUE(again.cert) << again.offReason;
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings_.empty()) << allWarnings();
    } else {
      ASSERT_EQ(warnings_.size(), 1u) << allWarnings();
      EXPECT_NE(warnings_[0].find(c.warning), std::string::npos) << warnings_[0];
      EXPECT_EQ(warnings_[0].find("PRIVATE KEY"), std::string::npos);
    }
    if (c.kept) {
      EXPECT_EQ(again.cert->fingerprint, first.cert->fingerprint);
      EXPECT_EQ(again.cert->privateKeyPem, first.cert->privateKeyPem);
      continue;
    }
    EXPECT_NE(again.cert->fingerprint, first.cert->fingerprint);
    EXPECT_NE(again.cert->privateKeyPem, first.cert->privateKeyPem);
    // The new pair is on disk, a plain file each with its own mode, and
    // serves at the next start.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(key())));
    EXPECT_EQ(modeOf(key()) & 077, 0u);
    EXPECT_EQ(readAll(key()), again.cert->privateKeyPem);
    EXPECT_EQ(readAll(crt()), again.cert->certificatePem);
    ASSERT_NO_FATAL_FAILURE(expectLoopbackFields(readAll(crt()), now));
    const LoopbackTls third = load(now);
    ASSERT_TRUE(third.cert);
    EXPECT_EQ(third.cert->fingerprint, again.cert->fingerprint);
    EXPECT_TRUE(warnings_.empty()) << allWarnings();
  }
}

TEST_F(LoopbackCertTest, KeyOfAnotherUserIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  ASSERT_TRUE(load().cert);
  ASSERT_EQ(::chown(key().c_str(), 65534, 65534), 0);
  const LoopbackTls again = load();
  ASSERT_TRUE(again.cert);
  ASSERT_EQ(warnings_.size(), 1u) << allWarnings();
  EXPECT_NE(warnings_[0].find("appartient à un autre utilisateur"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(key().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Kept 31 days before the end, replaced within 30.
TEST_F(LoopbackCertTest, RenewedThirtyDaysBeforeTheEnd) {
  const std::time_t made = std::time(nullptr);
  const LoopbackTls first = load(made);
  ASSERT_TRUE(first.cert);
  EXPECT_TRUE(first.made);
  EXPECT_EQ(first.replacedPem, "");
  const std::time_t end = first.cert->notAfter;
  const LoopbackTls kept = load(end - 31 * kDay);
  EXPECT_EQ(kept.cert->fingerprint, first.cert->fingerprint);
  EXPECT_FALSE(kept.made);
  EXPECT_TRUE(warnings_.empty()) << allWarnings();
  // Renewed: the caller learns which certificate went, to take its trust away.
  const LoopbackTls renewed = load(end - 30 * kDay + 1);
  EXPECT_NE(renewed.cert->fingerprint, first.cert->fingerprint);
  EXPECT_TRUE(renewed.made);
  EXPECT_EQ(renewed.replacedPem, first.cert->certificatePem);
  EXPECT_EQ(warnings_.size(), 1u) << allWarnings();
}

// Nowhere to store it: https stays off with the reason, nothing half-made.
TEST_F(LoopbackCertTest, UnstorableLeavesHttpsOff) {
  fs::create_directories(root_ + "/cfg");
  writeAll(root_ + "/cfg/zentavolta-ordivex", "a file where the folder goes", 0600);
  const LoopbackTls tls = load();
  EXPECT_TRUE(tls.offered);
  EXPECT_FALSE(tls.cert);
  EXPECT_NE(tls.offReason.find("certificat non enregistré : mkdir"), std::string::npos)
      << tls.offReason;
}

// A folder in the key's place cannot be replaced: https is off, with the
// warning and the reason, and the folder is left as it is.
TEST_F(LoopbackCertTest, FolderInPlaceOfTheKeyLeavesHttpsOff) {
  fs::create_directories(key() + "/inside");
  const LoopbackTls tls = load();
  EXPECT_FALSE(tls.cert);
  ASSERT_EQ(warnings_.size(), 1u) << allWarnings();
  EXPECT_NE(warnings_[0].find("pas un fichier ordinaire"), std::string::npos) << warnings_[0];
  EXPECT_NE(tls.offReason.find("certificat non enregistré : rename "), std::string::npos)
      << tls.offReason;
  EXPECT_TRUE(fs::is_directory(key() + "/inside"));
}

TEST_F(LoopbackCertTest, UntrustedFolderLeavesHttpsOffAndWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::create_directories(dir_);
  ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  const LoopbackTls tls = load();
  EXPECT_FALSE(tls.cert);
  EXPECT_EQ(tls.offReason, "dossier de configuration non fiable");
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace ordivex
