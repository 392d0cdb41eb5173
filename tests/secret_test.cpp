// Linux only: the key file of the Linux secret store; Windows keeps the key with CryptProtectData.
#include "core/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/fixtures.h"

namespace zandrel::core {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Looks like a real key on purpose: output must never show it.
constexpr std::string_view kSecret = "zk_live_5f1c9a0e7b3d48a2b6e4c8d0f2a4b6c8";

// Permission bits only; the mask drops the file type. The zeroed struct makes a missing file read
// as 0, which matches none of the expected modes.
unsigned Mode(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(SecretBoxTest, ProtectsAndRecovers) {
  TempDir dir;
  SecretBox box(dir / "keys" / "secret.key");
  auto first = box.Protect(kSecret);
  auto second = box.Protect(kSecret);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with("enc:v1:"));
  EXPECT_EQ(first->find(kSecret), std::string::npos) << "stored form holds the plain secret";
  EXPECT_NE(*first, *second) << "each protection uses a fresh nonce";
  // Both forms differ, yet each must open with the one key that the first Protect created.
  for (const auto& stored : {*first, *second}) {
    auto plain = box.Unprotect(stored);
    ASSERT_TRUE(plain);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both operands on failure and so
    // put the secret in the test log.
    EXPECT_TRUE(*plain == kSecret) << "recovered secret differs";
  }
  // A second box on the same key file reads what the first wrote.
  auto again = SecretBox(dir / "keys" / "secret.key").Unprotect(*first);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == kSecret) << "recovered secret differs";
}

// The key's folder does not exist at first, so its 0700 mode comes from the box and not from the
// test.
TEST(SecretBoxTest, KeyFileIsPrivateAndMadeOnlyWhenProtecting) {
  TempDir dir;
  fs::path key_file = dir / "zandrel" / "secret.key";
  SecretBox box(key_file);

  // Nothing to protect and nothing to decrypt make no key.
  EXPECT_EQ(box.Protect("").value_or("x"), "");
  // The value carries the prefix, so it is not passed through as plain text; without a key it has
  // to fail.
  EXPECT_FALSE(box.Unprotect("enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  EXPECT_FALSE(fs::exists(key_file));

  ASSERT_TRUE(box.Protect(kSecret));
  ASSERT_TRUE(fs::is_regular_file(key_file));
  EXPECT_EQ(fs::file_size(key_file), 32u);
  EXPECT_EQ(Mode(key_file), 0600u);
  EXPECT_EQ(Mode(key_file.parent_path()), 0700u);
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), fs::directory_iterator()),
            1);
}

// Only the exact prefix "enc:v1:" marks a protected value. Anything else, even "enc:v2:x", is
// returned unchanged and needs no key.
TEST(SecretBoxTest, PlainValuesPassThrough) {
  TempDir dir;
  SecretBox box(dir / "secret.key");
  for (std::string_view plain : {std::string_view(""), kSecret, std::string_view("enc:v2:x")}) {
    auto got = box.Unprotect(plain);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == plain) << "plain value changed";
  }
  EXPECT_FALSE(fs::exists(dir / "secret.key"));
}

TEST(SecretBoxTest, ValuesThatCannotBeRecoveredFailWithoutShowingTheSecret) {
  TempDir dir;
  SecretBox mine(dir / "mine.key");
  SecretBox theirs(dir / "theirs.key");
  SecretBox absent(dir / "absent.key");
  auto stored = mine.Protect(kSecret);
  ASSERT_TRUE(stored);
  // Run only to give this box a key file of its own. Without it the first case would end in "no
  // key file" instead of a failed decryption.
  ASSERT_TRUE(theirs.Protect("something else"));

  std::string flipped = *stored;
  // Swaps one base64 letter for another, so the text still decodes and the failure comes from
  // decryption. Six from the end stays clear of the padding, which is at most two characters, and
  // the test for 'A' ensures that the letter really changes.
  flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    // Points at one of the boxes above, which outlive the table.
    const SecretBox* box;
    std::string stored;
    const char* want;
  };
  const Case cases[] = {
      {"other user's key", &theirs, *stored, "cannot be decrypted with the key in"},
      {"changed byte", &mine, flipped, "cannot be decrypted with the key in"},
      {"cut short", &mine, stored->substr(0, 20), "damaged"},
      {"not base64", &mine, "enc:v1:***not base64***", "damaged"},
      {"prefix only", &mine, "enc:v1:", "damaged"},
      {"no key file", &absent, *stored, "no key file"},
  };
  for (const auto& c : cases) {
    auto got = c.box->Unprotect(c.stored);
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().message.find(c.want), std::string::npos)
        << c.what << ": " << got.error().message;
    // An error may name the key file, but must repeat neither the secret nor the stored form.
    EXPECT_EQ(got.error().message.find(kSecret), std::string::npos) << c.what;
    EXPECT_EQ(got.error().message.find("enc:v1:"), std::string::npos) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir / "absent.key"));
}

// Five bytes are not the 32 of a key. Writing a fresh key over them would make everything
// protected with the earlier key unreadable, so Protect must fail and leave the file as it is.
TEST(SecretBoxTest, DamagedKeyFileIsReportedNotReplaced) {
  TempDir dir;
  WriteFile(dir / "secret.key", "short");
  SecretBox box(dir / "secret.key");
  auto stored = box.Protect(kSecret);
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message.find("is not a valid key file"), std::string::npos)
      << stored.error().message;
  EXPECT_EQ(ReadFile(dir / "secret.key"), "short");
}

TEST(SecretBoxTest, DefaultKeyFileFollowsTheDataFolder) {
  TempDir dir;
  ScopedEnv home("HOME", (dir / "home").string());
  {
    // Limited to the inner scope, so that this value is gone before the relative one is set.
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(DefaultSecretKeyFile(), dir / "data" / "zandrel" / "secret.key");
  }
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to .local/share under HOME.
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(DefaultSecretKeyFile(), dir / "home" / ".local" / "share" / "zandrel" / "secret.key");
}

// The vectors cover no padding, one and two '=' signs. The last one has an explicit length to keep
// its NUL: ff fe 00 splits into the six-bit values 63, 63, 56 and 0, which gives "//4A".
TEST(Base64Test, StandardVectorsAndStrictDecoding) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
  // Decoding forgives nothing: a missing '=', data after padding, too much or leading padding, a
  // line break and a blank are all refused. "Zm 9" has a valid length of four, so only the blank
  // can fail it.
  for (std::string_view bad : {"Zg=", "Zg=a", "Z===", "=Zg=", "Zm9v\n", "Zm 9"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace zandrel::core
