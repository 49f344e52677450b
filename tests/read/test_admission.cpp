// Admitting a pasted token against the stand-in service and an in-memory
// keychain: refusals before anything is touched, trimming, and taking a
// refused token back out.
#include <gtest/gtest.h>

#include <string>

#include "read/token_admission.h"
#include "standin/standin.h"
#include "support/base_url.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

const std::string kEarlier = "lud_r_earlier_token";

class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    base_url_.set(server_.origin());
  }

  std::variant<Snapshot, std::string> admit(std::string_view pasted) {
    ReadEnv env{tokens_, cache_};
    return admit_token(pasted, env);
  }

  static std::string refusal(const std::variant<Snapshot, std::string>& outcome) {
    auto* text = std::get_if<std::string>(&outcome);
    return text ? *text : "<admitted>";
  }

  standin::Server server_;
  BaseUrlOverride base_url_;
  MemorySecretStore keychain_;
  TokenStore tokens_{keychain_};
  SnapshotCache cache_;
};

TEST_F(AdmissionTest, GoodTokenIsStoredTrimmedAndProvedByOneRead) {
  keychain_.put(kEarlier);
  auto outcome = admit("  \n" + std::string(standin::kReadToken) + "\r\n ");
  ASSERT_TRUE(std::holds_alternative<Snapshot>(outcome)) << refusal(outcome);
  const Snapshot& s = std::get<Snapshot>(outcome);
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(s.metrics);
  EXPECT_FALSE(s.selected_app);
  EXPECT_EQ(keychain_.raw(), std::string(standin::kReadToken));
  EXPECT_EQ(server_.count("/api/v1/metrics"), 1u);
  EXPECT_EQ(server_.requests().at(0).authorization, "Bearer " + std::string(standin::kReadToken));
  // The validation read is a full read: it fills the caches.
  ASSERT_TRUE(cache_.last.stamped());
  ASSERT_TRUE(cache_.last_good.get().value_or(std::nullopt));
}

TEST_F(AdmissionTest, RefusalsBeforeTheKeychainLeaveEverythingUntouched) {
  struct Case {
    std::string pasted;
    std::string_view message;
  } cases[] = {
      {"", "Paste a read-scoped API token."},
      {" \t\n\u3000 ", "Paste a read-scoped API token."},
      {"lud_w_0123456789abcdef",
       "That is a write-capable token. Mint a read-only token for the tray."},
      {"  lud_w_0123456789abcdef\n",
       "That is a write-capable token. Mint a read-only token for the tray."},
      {"lud_w_", "That is a write-capable token. Mint a read-only token for the tray."},
  };
  for (bool keychain_usable : {true, false}) {
    keychain_.set_available(keychain_usable);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.pasted + (keychain_usable ? "" : " (no keychain)"));
      keychain_.put(kEarlier);
      EXPECT_EQ(refusal(admit(c.pasted)), c.message);
      EXPECT_EQ(keychain_.raw(), kEarlier);
    }
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(cache_.last.stamped());
}

TEST_F(AdmissionTest, WritePrefixIsCaseSensitiveAndNeedsAllSixCharacters) {
  for (std::string pasted : {"lud_w", "LUD_W_abc", "xlud_w_abc"}) {
    SCOPED_TRACE(pasted);
    server_.clear_requests();
    // Unknown to the stand-in: it gets as far as the validation read.
    EXPECT_EQ(refusal(admit(pasted)), "Ludrix rejected that token.");
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].authorization, "Bearer " + pasted);
  }
}

TEST_F(AdmissionTest, RefusedTokenIsTakenBackOut) {
  struct Case {
    std::string_view token;
    std::string_view message;
  } cases[] = {
      {standin::kRevokedToken, "Ludrix rejected that token."},
      {standin::kNoScopeToken,
       "That token lacks the read scope. Create one with read access and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    keychain_.put(kEarlier);
    EXPECT_EQ(refusal(admit(c.token)), c.message);
    // The earlier token was replaced before the read, so none is left.
    EXPECT_EQ(keychain_.raw(), std::nullopt);
    EXPECT_FALSE(tokens_.read(KeychainUse::unattended).stored());
    ReadEnv env{tokens_, cache_};
    EXPECT_EQ(read_workspace(env).error, ErrorKind::no_token);
  }
}

TEST_F(AdmissionTest, UnreachableServiceStillAdmitsWithOffline) {
  base_url_.set("http://127.0.0.1:1");
  auto outcome = admit(standin::kReadToken);
  ASSERT_TRUE(std::holds_alternative<Snapshot>(outcome)) << refusal(outcome);
  EXPECT_EQ(std::get<Snapshot>(outcome).error, ErrorKind::offline);
  EXPECT_EQ(keychain_.raw(), std::string(standin::kReadToken));
}

TEST_F(AdmissionTest, ServerTroubleStillAdmits) {
  standin::Fault down;
  down.path = "/api/v1/metrics";
  down.status = 500;
  server_.add_fault(down);
  auto outcome = admit(standin::kReadToken);
  ASSERT_TRUE(std::holds_alternative<Snapshot>(outcome)) << refusal(outcome);
  EXPECT_EQ(std::get<Snapshot>(outcome).error, ErrorKind::server_error);
  EXPECT_EQ(keychain_.raw(), std::string(standin::kReadToken));
}

TEST_F(AdmissionTest, KeychainFailuresAreReportedBeforeAnyRequest) {
  keychain_.put(kEarlier);
  keychain_.set_available(false);
  EXPECT_EQ(refusal(admit(standin::kReadToken)), "This system has no usable keychain.");

  keychain_.set_available(true);
  keychain_.set_fail_writes(true);
  EXPECT_EQ(refusal(admit(standin::kReadToken)), "Could not save the token to the keychain.");
  EXPECT_EQ(keychain_.raw(), kEarlier);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace ludrix
