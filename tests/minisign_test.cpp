// Linux only: release signatures made here with OpenSSL, which the Windows build does not link.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/release_signing.h"

namespace zandrel::update::minisign {
namespace {

using testing::ReadFile;
using testing::SigningKey;
using testing::TempDir;
using testing::WriteFile;

// Two keys for all tests: making one runs the minisign tool.
class MinisignTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The two key pairs differ, so a signature made
  // with other_ stands for one from a foreign key, and no test may change the keys because the
  // tests that follow use the same ones.
  static void SetUpTestSuite() {
    key_ = new SigningKey();
    other_ = new SigningKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }

  // Gives a test the parsed public half of a key pair. It reports with EXPECT because an ASSERT
  // returns without a value and so works only in a void function.
  static PublicKey Key(const SigningKey& k) {
    auto parsed = ParsePublicKey(k.PublicKeyBase64());
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
    return *parsed;
  }
  static Signature Sig(const std::string& text) {
    auto parsed = ParseSignature(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
    return *parsed;
  }

  static SigningKey* key_;
  static SigningKey* other_;
  // A new fixture object is built for each test, so each gets its own directory and may reuse a
  // file name such as "zandrel", while the static keys stay.
  TempDir dir_;
};
// The static members need one definition outside the class. They are null until SetUpTestSuite
// fills them.
SigningKey* MinisignTest::key_ = nullptr;
SigningKey* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, AcceptsEveryFormOfThePublicKey) {
  PublicKey expected = Key(*key_);
  EXPECT_TRUE(expected.has_key_id);
  // The expected key came from the plain base64 text. The whole key file with its comment line,
  // the hex text and base64 with blanks and a newline around it must give the same key and id.
  for (const std::string& form :
       {key_->PublicKeyFile(), key_->PublicKeyHex(), "  " + key_->PublicKeyBase64() + "\n"}) {
    auto parsed = ParsePublicKey(form);
    ASSERT_TRUE(parsed.has_value()) << form << ": " << parsed.error().message;
    EXPECT_EQ(parsed->key, expected.key);
    EXPECT_EQ(parsed->key_id, expected.key_id);
    EXPECT_TRUE(parsed->has_key_id);
  }
  // The bare 32-byte key in hex carries no key id.
  std::string bare = key_->PublicKeyHex().substr(20);
  // Twenty hex digits are ten bytes: two for the algorithm and eight for the key id. Cutting them
  // from the 84 digits of the full form leaves 64, the 32 bytes of the key alone.
  auto parsed = ParsePublicKey(bare);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->key, expected.key);
  EXPECT_FALSE(parsed->has_key_id);
  // The id as the tool writes it in the comment line ("minisign public key <id>").
  std::string comment = key_->PublicKeyFile().substr(0, key_->PublicKeyFile().find('\n'));
  // This holds KeyIdText to the tool's own spelling of the id, digit order and letter case
  // included, since the whole line is compared.
  EXPECT_EQ("untrusted comment: minisign public key " + KeyIdText(expected.key_id), comment);
}

TEST_F(MinisignTest, RefusesKeysThatAreNotMinisignKeys) {
  // Blank text, text far too short, plain words and digits outside the hex range each have to end
  // in an error value, not in a half-filled key.
  for (const char* text : {"", "   ", "RWQ", "not a key at all", "zz00",
                           // right size, wrong algorithm bytes ("XX")
                           "5858000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000"}) {
    EXPECT_FALSE(ParsePublicKey(text).has_value()) << text;
  }
}

TEST_F(MinisignTest, VerifiesPrehashedAndLegacySignatures) {
  auto file = dir_ / "zandrel";
  // With the three bytes added below the length is 300003, an odd number, so a reader that works
  // in blocks of an even size ends on a partial block. The different tail would make a lost last
  // block show up.
  std::string content(300000, 'x');
  content += "end";
  WriteFile(file, content);
  // The legacy form signs the content itself, the prehashed form signs a BLAKE2b hash of it. Both
  // go through the file and the in-memory check, which must agree.
  for (bool legacy : {false, true}) {
    Signature sig = Sig(key_->Sign(file, legacy));
    EXPECT_EQ(sig.prehashed, !legacy);
    auto from_file = VerifyFile(Key(*key_), sig, file);
    ASSERT_TRUE(from_file.has_value()) << from_file.error().message;
    // A successful check returns the trusted comment. The tool put the file's name there without
    // its directory, hence "zandrel" and not the full path.
    EXPECT_EQ(TrustedCommentField(*from_file, "file"), "zandrel");
    EXPECT_TRUE(VerifyBytes(Key(*key_), sig, content).has_value());
  }
}

TEST_F(MinisignTest, SignatureWithAnotherKeyFails) {
  auto file = dir_ / "zandrel";
  WriteFile(file, "release bytes");
  Signature sig = Sig(other_->Sign(file));
  // The content is unchanged here and only the key ids differ, so the error can name the real
  // cause instead of blaming the file.
  auto result = VerifyFile(Key(*key_), sig, file);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("another key"), std::string::npos);

  // Without a key id to compare, the signature itself still fails.
  auto bare = ParsePublicKey(key_->PublicKeyHex().substr(20));
  ASSERT_TRUE(bare.has_value());
  auto bare_result = VerifyFile(*bare, sig, file);
  ASSERT_FALSE(bare_result.has_value());
  // Without an id a wrong key looks just like changed content, so the message shares the words
  // "does not match" with that case.
  EXPECT_NE(bare_result.error().message.find("does not match"), std::string::npos);
}

TEST_F(MinisignTest, ChangedContentFails) {
  std::string content = "the real release bytes, long enough to be cut";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The content has 45 bytes and the truncated case keeps 40. The one-byte case swaps index 10,
  // the first "e" of "release", and keeps the length, so a check of the size alone would not catch
  // it.
  const Case cases[] = {
      {"truncated", content.substr(0, content.size() - 5)},
      {"replaced", "other bytes of the same kind, long enough to be cut"},
      {"one byte changed", content.substr(0, 10) + "X" + content.substr(11)},
      {"empty", ""},
  };
  for (bool legacy : {false, true}) {
    // One signature over the true content serves all four cases, and each must give the same
    // message whether the content was hashed first or not.
    Signature sig = Sig(key_->SignBytes("zandrel", content, legacy));
    for (const auto& c : cases) {
      auto file = dir_ / "download";
      WriteFile(file, c.bytes);
      auto result = VerifyFile(Key(*key_), sig, file);
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error().message, "the signature does not match the file's content")
          << c.what;
    }
  }
}

TEST_F(MinisignTest, ChangedTrustedCommentFails) {
  std::string text = key_->SignBytes("zandrel", "bytes");
  auto pos = text.find("file:zandrel");
  ASSERT_NE(pos, std::string::npos);
  // Both texts are 12 characters long, so the signature still parses. The content is right too,
  // which leaves the second signature, the one covering the trusted comment, as the only thing
  // that can fail.
  text.replace(pos, 12, "file:zandrex");
  Signature sig = Sig(text);
  auto result = VerifyBytes(Key(*key_), sig, "bytes");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "the signature of the trusted comment is not valid");
}

TEST_F(MinisignTest, MalformedSignaturesAreRefused) {
  std::string good = key_->SignBytes("zandrel", "bytes");
  // Splits the good signature at its newlines and drops them. As the text ends in a newline, start
  // then equals the size and the loop stops without adding an empty fifth line.
  auto lines = [&] {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < good.size()) {
      std::size_t end = good.find('\n', start);
      out.push_back(good.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }();
  // The lines are the untrusted comment, the signature, the trusted comment and the signature over
  // that comment. The cases below index 0 to 3, so the test has to stop here if the count is
  // different.
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> l) {
    std::string s;
    for (const auto& x : l) s += x + "\n";
    return s;
  };
  // Works on a copy, so each case has one damaged line and three good ones, and a refusal can only
  // come from that line.
  auto with = [&](int index, std::string replacement) {
    auto copy = lines;
    copy[index] = std::move(replacement);
    return join(copy);
  };
  const std::string cases[] = {
      "",
      "<html>404 Not Found</html>",
      join({lines[0], lines[1], lines[2]}),
      with(0, "comment: no prefix"),
      with(1, lines[1].substr(0, lines[1].size() - 4)),
      with(1, "!" + lines[1].substr(1)),
      with(1, "WFhY" + lines[1].substr(4)),  // algorithm "XX"
      with(2, "no trusted comment"),
      with(3, lines[3].substr(4)),
      join(lines) + "trailing garbage\n",
  };
  for (const auto& text : cases) {
    auto parsed = ParseSignature(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    // The common prefix shows that the parser refused the text, before any key or content came
    // into play.
    EXPECT_TRUE(parsed.error().message.starts_with("malformed signature")) << text;
  }
  // Windows line ends are read like Unix ones.
  std::string crlf;
  for (const auto& l : lines) crlf += l + "\r\n";
  auto parsed = ParseSignature(crlf);
  ASSERT_TRUE(parsed.has_value());
  // Parsing alone would not show a carriage return left at the end of the trusted comment.
  // Verifying does, because that extra byte would break the comment's signature.
  EXPECT_TRUE(VerifyBytes(Key(*key_), *parsed, "bytes").has_value());
}

TEST_F(MinisignTest, TrustedCommentFields) {
  EXPECT_EQ(TrustedCommentField("timestamp:1\tfile:zandrel\thashed", "file"), "zandrel");
  // Fields are separated by tabs and the value starts after the first colon, so later colons
  // belong to the value.
  EXPECT_EQ(TrustedCommentField("timestamp:1\tfile:a:b", "file"), "a:b");
  EXPECT_EQ(TrustedCommentField("release 1.2", "file"), "");
  // The name has to match up to the colon: "files" is not "file". A field that is not there gives
  // an empty string, not an error.
  EXPECT_EQ(TrustedCommentField("files:x", "file"), "");
}

TEST_F(MinisignTest, MissingFileIsAnError) {
  Signature sig = Sig(key_->SignBytes("zandrel", "bytes"));
  // Key and signature are good, so the error can come only from the file that cannot be read.
  EXPECT_FALSE(VerifyFile(Key(*key_), sig, dir_ / "absent").has_value());
}

}  // namespace
}  // namespace zandrel::update::minisign
