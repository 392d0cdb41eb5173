// Release signatures and signing keys: ".minisig" files come from the release host, keys from
// the build or the environment. Any text parses to a value or an error, and a parsed signature
// never verifies under a key that did not make it.

#include "fuzz_target.h"
#include "update/minisign.h"

namespace zandrel::fuzz {

void FuzzMinisign(std::string_view input) {
  using namespace update::minisign;
  if (auto key = ParsePublicKey(input)) {
    (void)KeyIdText(key->key_id);
  } else {
    ZANDREL_FUZZ_CHECK(!key.error().message.empty());
  }
  auto signature = ParseSignature(input);
  if (!signature) {
    ZANDREL_FUZZ_CHECK(!signature.error().message.empty());
    return;
  }
  (void)TrustedCommentField(signature->trusted_comment, "file");
  (void)KeyIdText(signature->key_id);
  // An all-zero key without an id: a forged signature must still fail.
  PublicKey key;
  ZANDREL_FUZZ_CHECK(!VerifyBytes(key, *signature, "zandrel").has_value());
}

}  // namespace zandrel::fuzz
