// The installation's certificate with OpenSSL 3 (Linux, macOS).
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/random_bytes.h"
#include "config/config_texts.h"
#include "config/loopback_x509.h"

namespace ordivex {

namespace {

// The free function is a template argument, so each alias below ties one OpenSSL type to its own
// release call. unique_ptr never calls the deleter on null, so a result can be wrapped first and
// tested afterwards.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The library's last reason, or `fallback`; the queue is emptied.
std::string openSslReason(const char* fallback) {
  // The newest entry is peeked before the clear wipes it; code 0 means the queue was empty.
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* text = ERR_reason_error_string(code);
  return text != nullptr ? text : fallback;
}

Bio memoryOf(std::string_view text) {
  // The BIO reads the caller's bytes in place, so the text must outlive it. The length is passed
  // since a string_view need not end in a zero.
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string contentOf(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied out before it is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string fingerprintOf(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(cert, EVP_sha256(), digest, &size);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) out += ':';
    // The high half goes first: the byte 0xA7 becomes "A7". SHA-256's 32 bytes give 64 digits and
    // 31 colons, 95 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer, so it stands on both sides. The "hash" value reads the
  // subject's public key through this context, so that key must be set before the extension is
  // added.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext puts in a copy, at the end for -1, so ext still frees its own.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

bool tlsAvailable() { return true; }

Expected<CertificateFacts> inspectCertificate(std::string_view certificatePem,
                                              std::string_view privateKeyPem) {
  const Bio certIn = memoryOf(certificatePem);
  const Cert cert(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
  if (!cert) return fail(std::string(warning::kCertificateUnreadable) + openSslReason("PEM"));
  const Bio keyIn = memoryOf(privateKeyPem);
  const Key key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
  if (!key) {
    ERR_clear_error();  // the library's text could quote the key's bytes
    return fail(std::string(warning::kKeyUnreadable));
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return fail(std::string(warning::kKeyMismatch));
  }
  struct tm notAfter {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &notAfter) != 1) {
    return fail(std::string(warning::kEndDateUnreadable));
  }
  // The broken-down time is in UTC, hence timegm; mktime would shift it by the local time zone.
  return CertificateFacts{fingerprintOf(cert.get()), timegm(&notAfter)};
}

Expected<NewCertificate> makeLoopbackCertificate(std::time_t now) {
  const Key key(EVP_EC_gen("P-256"));
  if (!key) return fail(std::string(warning::kKeyNotMade) + openSslReason("EVP_EC_gen"));
  const Cert cert(X509_new());
  if (!cert) return fail("X509_new");

  unsigned char serialBytes[16];
  if (auto r = randomBytes(serialBytes, sizeof serialBytes); !r) return fail(r.error());
  // 128 random bits as a positive integer (a DER zero octet goes before a
  // high first bit: 17 octets at most, within the 20 allowed).
  const Bignum serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  // A serial must be positive, so a draw of zero becomes 1.
  if (serial && BN_is_zero(serial.get())) BN_one(serial.get());
  // From here on ok short-circuits: after a failure no later step of the chain runs or adds its
  // own error to the queue. Extensions need version 3.
  bool ok = serial && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr;

  // This pointer belongs to the certificate, so the entries land in it directly; the issuer is
  // then set to a copy of the same name.
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("ordivex"), -1, -1,
                                  0) == 1 &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1;
  ok = ok && X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) != nullptr &&
       X509_time_adj_ex(X509_getm_notAfter(cert.get()), kCertificateDays, 0, &now) != nullptr &&
       X509_set_pubkey(cert.get(), key.get()) == 1;
  ok = ok && addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       addExtension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
       addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
       addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost") &&
       addExtension(cert.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature's length, hence the test against 0.
  ok = ok && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return fail(std::string(warning::kCertificateNotSigned) + openSslReason("X509"));

  NewCertificate out;
  const Bio certOut(BIO_new(BIO_s_mem()));
  const Bio keyOut(BIO_new(BIO_s_mem()));
  // With a null cipher the key is written without a passphrase, so inspectCertificate can read it
  // back with no password callback.
  if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return fail("PEM : " + openSslReason("PEM"));
  }
  out.certificatePem = contentOf(certOut.get());
  out.privateKeyPem = contentOf(keyOut.get());
  return out;
}

}  // namespace ordivex
