/*
 * Checks the hashes, signature check, random bytes, byte comparison and wiping of
 * platform/crypto.h, mostly against fixed answers. The hash tests feed some input in pieces, since
 * a digest may depend only on the bytes and not on how they were split. Hex turns the literals of
 * the signature cases into bytes. The tests share no state and can run in any order.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zandrel::platform {
namespace {

// Takes two digits per step, so "72" gives the one byte 0x72; an empty text gives no bytes and an
// odd last digit is dropped.
std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The same answers from OpenSSL (Linux) and libgcrypt (Windows).
TEST(CryptoTest, Md5OfKnownTexts) {
  struct Case {
    std::string text;
    std::string md5;
  };
  for (const Case& c : {Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
                        Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                        Case{std::string(100000, 'a'), "1af6d6f2f682f76f80e606aeaaee1680"}}) {
    EXPECT_EQ(Md5Hex(c.text), c.md5) << c.text.size() << " bytes";
    // Streamed in uneven pieces.
    Md5 md5;
    ASSERT_TRUE(md5.ok());
    // The 100000 bytes make 14285 pieces of 7 and a last one of 5, which the min keeps inside the
    // text. For the empty text Update is not called at all.
    for (size_t at = 0; at < c.text.size(); at += 7)
      md5.Update(c.text.data() + at, std::min<size_t>(7, c.text.size() - at));
    EXPECT_EQ(md5.HexDigest(), c.md5);
  }
}

TEST(CryptoTest, Blake2b512OfAbc) {
  Blake2b512 hash;
  hash.Update("a", 1);
  hash.Update("bc", 2);
  auto digest = hash.Final();
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(HexOf(*digest),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// RFC 8032, section 7.1, tests 1 and 2.
TEST(CryptoTest, Ed25519AcceptsTheStandardVectorsAndRefusesChanges) {
  struct Case {
    std::string key, message, signature;
  };
  for (const Case& c : {
           Case{"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
           Case{"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
                "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
       }) {
    auto key_bytes = Hex(c.key);
    std::array<uint8_t, 32> key{};
    // std::copy checks no bounds, so a key literal may hold at most 64 digits.
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    auto message = Hex(c.message);
    auto signature = Hex(c.signature);
    EXPECT_TRUE(Ed25519Verify(key, signature.data(), message.data(), message.size()));
    // One flipped bit must be enough for a refusal, with key and message unchanged.
    signature[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(key, signature.data(), message.data(), message.size()));
  }
}

TEST(CryptoTest, RandomBytesDifferAndCompareInConstantTime) {
  std::array<uint8_t, 32> a{}, b{};
  ASSERT_TRUE(RandomBytes(a));
  ASSERT_TRUE(RandomBytes(b));
  // Two draws of 32 random bytes agree by chance only once in 2^256.
  EXPECT_NE(a, b);
  EXPECT_FALSE(ConstantTimeEqual(a.data(), b.data(), a.size()));
  b = a;
  EXPECT_TRUE(ConstantTimeEqual(a.data(), b.data(), a.size()));
  SecureZero(a.data(), a.size());
  EXPECT_EQ(a, (std::array<uint8_t, 32>{}));
}

}  // namespace
}  // namespace zandrel::platform
