// The token store over an in-memory keychain: what reads back as a token,
// and the messages of each failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/text.h"
#include "read/token_store.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

// Covers white space trimmed from the ends only, including U+00A0, U+2003 and U+3000, and text
// that yields no token at all. In the last row \xc3 opens a two-byte character but \x28 can't
// continue one, so the whole item is refused.
TEST(TokenStoreRead, TrimsAndRefusesWhatIsNoToken) {
  struct Case {
    const char* name;
    // Nothing here means the keychain has no item, which differs from an item holding an empty
    // string, though both read as no token.
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  } cases[] = {
      {"no item", std::nullopt, std::nullopt},
      {"plain", "lud_r_abc", "lud_r_abc"},
      {"spaces and line ends around", "  lud_r_abc\r\n", "lud_r_abc"},
      {"unicode white space around", "\u00a0lud_r_abc\u3000", "lud_r_abc"},
      {"inner space kept", " a b ", "a b"},
      {"empty", "", std::nullopt},
      {"only white space", " \t\n\u2003 ", std::nullopt},
      {"not UTF-8", "lud_r_\xc3\x28", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySecretStore keychain;
    keychain.put(c.stored);
    auto token = TokenStore(keychain).read();
    // Stops the case on a mismatch, so the expected text is dereferenced only when there is one.
    ASSERT_EQ(token.has_value(), c.expected.has_value());
    if (token) {
      EXPECT_EQ(token->view(), *c.expected);
    }
  }
}

TEST(TokenStoreRead, KeychainFailuresReadAsNoToken) {
  MemorySecretStore keychain;
  keychain.put("lud_r_abc");
  TokenStore tokens(keychain);
  // A good token is stored, so the empty result can come only from the failing read.
  keychain.set_fail_reads(true);
  EXPECT_FALSE(tokens.read());
  keychain.set_fail_reads(false);
  keychain.set_available(false);
  EXPECT_FALSE(tokens.read());
  EXPECT_FALSE(tokens.open());
  keychain.set_available(true);
  // The same TokenStore works again, so an earlier failure is not remembered.
  EXPECT_TRUE(tokens.open());
  EXPECT_TRUE(tokens.read());
}

TEST(TokenStoreSave, ReplacesTheSecretOrSaysWhy) {
  MemorySecretStore keychain;
  TokenStore tokens(keychain);
  // Success is nullopt; a returned string is the message of the failure.
  EXPECT_EQ(tokens.save(SecretString("lud_r_one")), std::nullopt);
  EXPECT_EQ(tokens.save(SecretString("lud_r_two")), std::nullopt);
  EXPECT_EQ(keychain.raw(), "lud_r_two");

  keychain.set_fail_writes(true);
  EXPECT_EQ(tokens.save(SecretString("lud_r_three")), "Could not save the token to the keychain.");
  // Writes are still set to fail, so this shows that the missing keychain is the reason reported
  // when both apply.
  keychain.set_available(false);
  EXPECT_EQ(tokens.save(SecretString("lud_r_three")), "This system has no usable keychain.");
  keychain.set_available(true);
  keychain.set_fail_writes(false);
  // Neither failed save disturbed the secret stored before.
  EXPECT_EQ(keychain.raw(), "lud_r_two");
}

TEST(TokenStoreRemove, MissingItemIsSuccessAndFailuresSayWhy) {
  MemorySecretStore keychain;
  TokenStore tokens(keychain);
  EXPECT_EQ(tokens.remove(), std::nullopt);  // nothing stored

  keychain.put("lud_r_abc");
  EXPECT_EQ(tokens.remove(), std::nullopt);
  EXPECT_EQ(keychain.raw(), std::nullopt);
  EXPECT_FALSE(tokens.read());

  keychain.put("lud_r_abc");
  keychain.set_fail_writes(true);
  EXPECT_EQ(tokens.remove(), "Could not remove the token.");
  // A failed removal leaves the item in place.
  EXPECT_EQ(keychain.raw(), "lud_r_abc");
  keychain.set_available(false);
  EXPECT_EQ(tokens.remove(), "This system has no usable keychain.");
}

}  // namespace
}  // namespace ludrix

// Overlong encodings of a space are no characters at all, so trimming stops
// at them instead of eating them as white space.
TEST(TrimSpace, OverlongSpacesAreNotWhiteSpace) {
  // A lenient decoder would turn \xC0\xA0, and \xE0\x80\xA0 on the next line, into 0x20, a plain
  // space.
  EXPECT_EQ(ludrix::trim_space("\xC0\xA0lud_r_x"), "\xC0\xA0lud_r_x");
  EXPECT_EQ(ludrix::trim_space("lud_r_x\xE0\x80\xA0"), "lud_r_x\xE0\x80\xA0");
  // These are the proper encodings of U+00A0 and U+3000, so both are trimmed.
  EXPECT_EQ(ludrix::trim_space("\xC2\xA0lud_r_x\xE3\x80\x80"), "lud_r_x");
}
