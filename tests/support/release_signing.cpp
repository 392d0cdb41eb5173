/*
 * Drives the minisign command-line tool through the shell, so that tool must be installed. The
 * constructor creates the key pair in the object's temporary folder and keeps the base64 line of
 * the public key. Sign runs the tool on a file and hands back the signature text, and SignBytes
 * writes its bytes to a file in the same folder and goes through Sign.
 */
#include "support/release_signing.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <stdexcept>

namespace zandrel::testing {

namespace {
// Keeps spaces and characters such as $ literal for a POSIX shell; the path itself must not
// contain a single quote.
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
}  // namespace

void RunOrThrow(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + command);
}

SigningKey::SigningKey() {
  // -W makes a key without a password, so neither this command nor a later Sign stops to ask for
  // one.
  RunOrThrow(fmt::format("minisign -G -W -p {} -s {} >/dev/null", Quoted(dir_ / "key.pub"),
                         Quoted(dir_ / "key.sec")));
  std::string pub = ReadFile(dir_ / "key.pub");
  // The first line of the file is a comment and the key follows on the second. Line ends are
  // stripped below because they would add to the length that PublicKeyHex decodes.
  std::size_t line = pub.find('\n');
  public_base64_ = pub.substr(line + 1);
  while (!public_base64_.empty() &&
         (public_base64_.back() == '\n' || public_base64_.back() == '\r')) {
    public_base64_.pop_back();
  }
}

std::string SigningKey::PublicKeyHex() const {
  // Decoding yields 3 bytes for every 4 characters, 56 / 4 * 3 = 42 here, so a buffer as long as
  // the input is large enough. The hex text then has 84 digits.
  std::string raw(public_base64_.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(public_base64_.data()),
                          static_cast<int>(public_base64_.size()));
  // 56 base64 characters with no padding decode to exactly the 42 key bytes.
  if (n != 42) throw std::runtime_error("unexpected public key length");
  std::string hex;
  for (int i = 0; i < n; ++i) hex += fmt::format("{:02x}", static_cast<unsigned char>(raw[i]));
  return hex;
}

std::string SigningKey::PublicKeyFile() const { return ReadFile(dir_ / "key.pub"); }

std::string SigningKey::Sign(const std::filesystem::path& file, bool legacy) const {
  // The name is the same for each signature, so two Sign calls on one key must not overlap.
  auto sig = dir_ / "out.minisig";
  RunOrThrow(fmt::format("minisign -S {} -s {} -x {} -m {} >/dev/null", legacy ? "-l" : "",
                         Quoted(dir_ / "key.sec"), Quoted(sig), Quoted(file)));
  std::string text = ReadFile(sig);
  std::filesystem::remove(sig);
  return text;
}

std::string SigningKey::SignBytes(std::string_view name, std::string_view content,
                                  bool legacy) const {
  auto folder = dir_ / "files";
  std::filesystem::create_directories(folder);
  // The name matters beyond this folder: minisign writes the file's name into its default trusted
  // comment.
  auto file = folder / name;
  WriteFile(file, content);
  std::string text = Sign(file, legacy);
  std::filesystem::remove(file);
  return text;
}

}  // namespace zandrel::testing
