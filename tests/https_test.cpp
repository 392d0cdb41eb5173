// Linux only: libcurl's TLS with an OpenSSL-made certificate; WinHTTP takes Windows's certificate
// store.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "api/records.h"
#include "core/settings.h"
#include "demo/livery_server.h"
#include "files/files.h"
#include "net/http.h"
#include "support/fixtures.h"

namespace zandrel {
namespace {

// Writes a fresh self-signed certificate for 127.0.0.1 and its key as PEM files.
void WriteSelfSignedCertificate(const std::filesystem::path& cert_path,
                                const std::filesystem::path& key_path) {
  // The key and certificate belong to this function until the frees at its end. A failed ASSERT
  // returns from this helper alone, so the calling test goes on with its next statement.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, which may carry the extension added
  // below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting 60 seconds in the past tolerates small clock differences; the certificate ends an
  // hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Subject and issuer are the same name and the certificate's own key signs it, so no outside
  // authority vouches for it.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(cert, san, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers the fields and the extension set above.
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);

  std::FILE* out = std::fopen(cert_path.c_str(), "wb");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(key_path.c_str(), "wb");
  // No cipher is given, so the key is stored unencrypted and needs no passphrase.
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(HttpsTest, SelfSignedCertificateIsRejected) {
  testing::TempDir dir;
  WriteSelfSignedCertificate(dir / "cert.pem", dir / "key.pem");
  demo::LiveryServer server(demo::LiveryServer::Tls{dir / "cert.pem", dir / "key.pem"});
  ASSERT_TRUE(server.Start().has_value());
  server.SetCars(Json::array());
  server.SetFile("/a.png", "a");

  settings::Settings settings;
  core::BuildInfo build{"1.0.0", "12345678"};
  // The key getter holds a reference to settings, which must outlive http.
  net::HttpHelper http{net::HeadersHelper([&s = settings] { return s.Get().ApiKey; }, &build)};
  api::CarList cars;
  auto result = http.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("certificate"), std::string::npos)
      << result.error().message;

  // Downloads take a separate entry point, so certificate checking is tested there as well.
  auto download = files::DownloadFile((dir / "a.png").string(), server.Url("/a.png"));
  ASSERT_FALSE(download.has_value());
  EXPECT_NE(download.error().message.find("certificate"), std::string::npos)
      << download.error().message;
  EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
  // Neither request got past the handshake.
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace zandrel
