// The token store over an in-memory keychain: what reads back as a token,
// the messages of each failure, and who may raise the unlock prompt of a
// locked keychain.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "common/text.h"
#include "read/token_store.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

// Text is stored raw and cleaned when it is read. Only the outer white space goes, so " a b "
// reads as "a b". Text that trims to nothing is no token, and neither is text that is not UTF-8:
// 0xC3 opens a two-byte sequence, 0x28 cannot continue it, and the whole text is refused instead
// of being cut before the bad byte.
TEST(TokenStoreRead, TrimsAndRefusesWhatIsNoToken) {
  struct Case {
    const char* name;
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
    auto token = TokenStore(keychain).read(KeychainUse::unattended).token;
    // Has to be fatal: if a token came back where none was expected, the comparison below would
    // dereference an empty optional.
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
  keychain.set_fail_reads(true);
  // stored() is also true for an item behind a lock, so false here means that a failed read is
  // reported neither as a token nor as a locked one.
  EXPECT_FALSE(tokens.read(KeychainUse::unattended).stored());
  keychain.set_fail_reads(false);
  keychain.set_available(false);
  EXPECT_FALSE(tokens.read(KeychainUse::unattended).stored());
  EXPECT_FALSE(tokens.open());
  keychain.set_available(true);
  EXPECT_TRUE(tokens.open());
  EXPECT_TRUE(tokens.read(KeychainUse::unattended).token);
}

TEST(TokenStoreSave, ReplacesTheSecretOrSaysWhy) {
  MemorySecretStore keychain;
  TokenStore tokens(keychain);
  // save() and remove() return nothing on success and the text of the failure otherwise, so
  // comparing with nullopt is the check for success.
  EXPECT_EQ(tokens.save(SecretString("lud_r_one"), KeychainUse::user_action), std::nullopt);
  EXPECT_EQ(tokens.save(SecretString("lud_r_two"), KeychainUse::user_action), std::nullopt);
  EXPECT_EQ(keychain.raw(), "lud_r_two");

  keychain.set_fail_writes(true);
  EXPECT_EQ(tokens.save(SecretString("lud_r_three"), KeychainUse::user_action),
            "Could not save the token to the keychain.");
  // Writes are still set to fail, so this message shows that an unusable keychain is reported
  // ahead of a failed write.
  keychain.set_available(false);
  EXPECT_EQ(tokens.save(SecretString("lud_r_three"), KeychainUse::user_action),
            "This system has no usable keychain.");
  keychain.set_available(true);
  keychain.set_fail_writes(false);
  EXPECT_EQ(keychain.raw(), "lud_r_two");
}

TEST(TokenStoreRemove, MissingItemIsSuccessAndFailuresSayWhy) {
  MemorySecretStore keychain;
  TokenStore tokens(keychain);
  EXPECT_EQ(tokens.remove(KeychainUse::user_action), std::nullopt);  // nothing stored

  keychain.put("lud_r_abc");
  EXPECT_EQ(tokens.remove(KeychainUse::user_action), std::nullopt);
  EXPECT_EQ(keychain.raw(), std::nullopt);
  EXPECT_FALSE(tokens.read(KeychainUse::unattended).stored());

  // The item has to go back in first: removing a missing one succeeds, and the raw() check needs
  // something that a failed removal could have lost.
  keychain.put("lud_r_abc");
  keychain.set_fail_writes(true);
  EXPECT_EQ(tokens.remove(KeychainUse::user_action), "Could not remove the token.");
  EXPECT_EQ(keychain.raw(), "lud_r_abc");
  keychain.set_available(false);
  EXPECT_EQ(tokens.remove(KeychainUse::user_action), "This system has no usable keychain.");
}

using Answer = MemorySecretStore::Answer;

// A locked keychain with the token in it, whose prompts are answered `answer`.
void lock_with_token(MemorySecretStore& keychain, Answer answer) {
  keychain.put("lud_r_abc");
  keychain.set_locked(true);
  // The answer holds for later prompts too until it is set again, so a test that prompts twice is
  // refused twice.
  keychain.answer_prompts(answer);
}

// In the look_only row a prompt would be answered with unlock, so one raised by mistake would show
// in the count and in the token.
TEST(TokenStoreLocked, WhoMayPromptAndWhatTheReadFinds) {
  struct Case {
    const char* name;
    KeychainUse use;
    Answer answer;
    std::size_t prompts;
    bool token;  // otherwise locked
  } cases[] = {
      {"user action, refused", KeychainUse::user_action, Answer::refuse, 1, false},
      {"user action, unlocked", KeychainUse::user_action, Answer::unlock, 1, true},
      {"unattended, refused", KeychainUse::unattended, Answer::refuse, 1, false},
      {"unattended, unlocked", KeychainUse::unattended, Answer::unlock, 1, true},
      {"look only", KeychainUse::look_only, Answer::unlock, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new keychain and store for each row keep one refusal from silencing the next row: the
    // fourth expects an unattended prompt right after the third was refused.
    MemorySecretStore keychain;
    lock_with_token(keychain, c.answer);
    const TokenRead got = TokenStore(keychain).read(c.use);
    EXPECT_EQ(keychain.prompts(), c.prompts);
    EXPECT_TRUE(got.stored());
    EXPECT_EQ(got.locked, !c.token);
    ASSERT_EQ(got.token.has_value(), c.token);
    if (got.token) {
      EXPECT_EQ(got.token->view(), "lud_r_abc");
    }
  }
}

TEST(TokenStoreLocked, NoItemStaysNoTokenWithoutAPrompt) {
  MemorySecretStore keychain;
  keychain.set_locked(true);
  // An unlock is on offer and user_action may prompt, so a count of zero means the missing item
  // was noticed before anyone was asked.
  keychain.answer_prompts(Answer::unlock);
  const TokenRead got = TokenStore(keychain).read(KeychainUse::user_action);
  EXPECT_FALSE(got.stored());
  EXPECT_FALSE(got.locked);
  EXPECT_EQ(keychain.prompts(), 0u);
}

// After a refusal only what the user does may ask again, each time once; a
// read that finds the keychain open (the user unlocked it elsewhere) lets
// unattended reads ask again once it is locked anew.
TEST(TokenStoreLocked, ARefusalSilencesUnattendedReadsUntilTheKeychainIsOpenAgain) {
  MemorySecretStore keychain;
  lock_with_token(keychain, Answer::refuse);
  // One store serves the whole sequence, because the silence after a refusal is carried from one
  // read to the next.
  TokenStore tokens(keychain);

  EXPECT_TRUE(tokens.read(KeychainUse::unattended).locked);
  EXPECT_EQ(keychain.prompts(), 1u);
  for (int timer = 0; timer < 3; ++timer) EXPECT_TRUE(tokens.read(KeychainUse::unattended).locked);
  EXPECT_EQ(keychain.prompts(), 1u) << "an unattended read asked again after a refusal";

  EXPECT_TRUE(tokens.read(KeychainUse::user_action).locked);
  EXPECT_EQ(keychain.prompts(), 2u);
  EXPECT_TRUE(tokens.read(KeychainUse::unattended).locked);
  EXPECT_EQ(keychain.prompts(), 2u) << "a refused Refresh lifted the silence";

  keychain.set_locked(false);  // unlocked outside the program
  // This read is what ends the silence. Without it the unattended read after the new lock would
  // not prompt, and the count would stay at 2 instead of reaching 3.
  EXPECT_TRUE(tokens.read(KeychainUse::unattended).token);
  keychain.set_locked(true);
  EXPECT_TRUE(tokens.read(KeychainUse::unattended).locked);
  EXPECT_EQ(keychain.prompts(), 3u);
}

// While one prompt is up, other calls answer from the locked keychain at
// once instead of raising a second prompt; the one prompt's answer serves
// the call that raised it.
TEST(TokenStoreLocked, OnePromptAtATime) {
  MemorySecretStore keychain;
  lock_with_token(keychain, Answer::refuse);
  keychain.hold_prompts();
  TokenStore tokens(keychain);

  // The read blocks inside its prompt until answer_held(), so it needs a thread of its own. The
  // wait below makes sure the prompt is really up before the other calls are made.
  auto first = std::async(std::launch::async, [&] { return tokens.read(KeychainUse::unattended); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (keychain.prompts_up() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(keychain.prompts_up(), 1u);

  // These calls must return while the prompt is still up: this thread is also the one that answers
  // it further down, so waiting for the answer here would never end.
  EXPECT_TRUE(tokens.read(KeychainUse::user_action).locked);
  EXPECT_EQ(tokens.save(SecretString("lud_r_new"), KeychainUse::user_action),
            "Your keyring is locked, so the token was not saved.");
  EXPECT_EQ(tokens.remove(KeychainUse::user_action),
            "Your keyring is locked, so the token was not removed.");
  EXPECT_EQ(keychain.prompts(), 1u);

  keychain.answer_held(Answer::unlock);
  const TokenRead got = first.get();
  ASSERT_TRUE(got.token);
  EXPECT_EQ(got.token->view(), "lud_r_abc");
  // The save and the removal turned away above were dropped, not queued: the old token is still
  // there after the unlock.
  EXPECT_EQ(keychain.raw(), "lud_r_abc");
}

TEST(TokenStoreLocked, SaveAndRemoveAskOnceAndSayWhenTheKeyringStayedLocked) {
  MemorySecretStore keychain;
  lock_with_token(keychain, Answer::refuse);
  TokenStore tokens(keychain);

  EXPECT_EQ(tokens.save(SecretString("lud_r_new"), KeychainUse::user_action),
            "Your keyring is locked, so the token was not saved.");
  EXPECT_EQ(tokens.remove(KeychainUse::user_action),
            "Your keyring is locked, so the token was not removed.");
  // One prompt for the save and one for the removal: the first refusal does not silence the second
  // user action.
  EXPECT_EQ(keychain.prompts(), 2u);
  EXPECT_EQ(keychain.raw(), "lud_r_abc");

  keychain.answer_prompts(Answer::unlock);
  EXPECT_EQ(tokens.save(SecretString("lud_r_new"), KeychainUse::user_action), std::nullopt);
  EXPECT_EQ(keychain.prompts(), 3u);
  EXPECT_EQ(keychain.raw(), "lud_r_new");
  EXPECT_EQ(tokens.remove(KeychainUse::user_action), std::nullopt);
  EXPECT_EQ(keychain.prompts(), 3u);  // already open
  EXPECT_EQ(keychain.raw(), std::nullopt);
}

}  // namespace
}  // namespace ludrix

// Overlong encodings of a space are no characters at all, so trimming stops
// at them instead of eating them as white space.
TEST(TrimSpace, OverlongSpacesAreNotWhiteSpace) {
  // Decoded loosely, both overlong forms would give U+0020: C0 A0 carries the bits 0 and 0x20, and
  // E0 80 A0 carries 0, 0 and 0x20.
  EXPECT_EQ(ludrix::trim_space("\xC0\xA0lud_r_x"), "\xC0\xA0lud_r_x");
  EXPECT_EQ(ludrix::trim_space("lud_r_x\xE0\x80\xA0"), "lud_r_x\xE0\x80\xA0");
  // The valid counterparts are trimmed: C2 A0 is 0x80 + 0x20 = U+00A0, and E3 80 80 is U+3000.
  EXPECT_EQ(ludrix::trim_space("\xC2\xA0lud_r_x\xE3\x80\x80"), "lud_r_x");
}
