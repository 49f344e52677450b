// The libsecret keychain against a real gnome-keyring (inside
// scripts/desktop-env.sh), and against desktops with no Secret Service.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/linux/secret_store_libsecret.h"
#include "read/token_store.h"

namespace ludrix {
namespace {

// Its own item, so a run never touches a real token.
constexpr const char* kService = "app.ludrix.tray.test";
constexpr const char* kAccount = "api-token";

// Tests only whether the variable exists, so an empty value also counts as being inside the
// desktop.
bool in_private_desktop() { return std::getenv("LUDRIX_E2E_DESKTOP_DIR") != nullptr; }

// Runs secret-tool with the given arguments; stdin text optional.
struct ToolResult {
  // Stays -1 when the tool could not be started or its output could not be collected, so a check
  // against 0 fails in those cases too.
  int status = -1;
  std::string out;
};
ToolResult secret_tool(std::vector<std::string> args, const std::string& input = "") {
  // The array borrows the character data of `args`, so `args` must stay unchanged until the
  // process has been spawned. GLib finds the end of the list by the null entry.
  std::vector<const char*> argv{"secret-tool"};
  for (auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // With stderr merged into stdout, `out` also carries the tool's error messages; an exact
  // comparison of `out` therefore fails if it printed a warning.
  GSubprocess* proc = g_subprocess_newv(
      argv.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_MERGE),
      &error);
  ToolResult result;
  if (!proc) {
    g_clear_error(&error);
    return result;
  }
  char* out = nullptr;
  // Sends the input, closes the tool's stdin and blocks until it exits, so a command reading a
  // secret sees end of file right after the text.
  if (g_subprocess_communicate_utf8(proc, input.c_str(), nullptr, &out, nullptr, &error)) {
    result.status = g_subprocess_get_exit_status(proc);
    result.out = out ? out : "";
  }
  g_free(out);
  g_clear_error(&error);
  g_object_unref(proc);
  return result;
}

// How many items `secret-tool search --all` lists for the pair.
int count_items(const std::string& service, const std::string& account) {
  const std::string out =
      secret_tool({"search", "--all", "service", service, "account", account}).out;
  int n = 0;
  // An item's entry opens with a bracket at the start of a line. This loop finds those after a
  // newline, and the return adds the one at offset 0, which has no newline before it: "[/1]\nlabel
  // = x\n[/2]\n" gives 1 + 1 = 2, and empty output gives 0.
  for (size_t at = out.find("\n["); at != std::string::npos; at = out.find("\n[", at + 1)) ++n;
  return n + (out.rfind("[", 0) == 0 ? 1 : 0);
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_private_desktop())
      GTEST_SKIP() << "needs the private desktop of scripts/desktop-env.sh";
    store_ = platform::make_libsecret_store(kService, kAccount);
    ASSERT_TRUE(store_->open()) << "the Secret Service of the private desktop does not answer";
    store_->erase(Unlock::ask);
  }
  void TearDown() override {
    if (store_) store_->erase(Unlock::ask);
  }
  SecretStatus find(std::string& out) {
    SecretString secret;
    auto status = store_->find(secret, Unlock::never);
    out = std::string(secret.view());
    return status;
  }
  std::unique_ptr<SecretStore> store_;
};

TEST_F(KeyringTest, StoresReplacesAndRemovesOneItem) {
  std::string text;
  EXPECT_EQ(find(text), SecretStatus::not_found);

  ASSERT_EQ(store_->store(SecretString("lud_r_first"), Unlock::ask), SecretStatus::ok);
  ASSERT_EQ(find(text), SecretStatus::ok);
  EXPECT_EQ(text, "lud_r_first");

  ASSERT_EQ(store_->store(SecretString("lud_r_second"), Unlock::ask), SecretStatus::ok);
  ASSERT_EQ(find(text), SecretStatus::ok);
  EXPECT_EQ(text, "lud_r_second");
  EXPECT_EQ(count_items(kService, kAccount), 1) << "replaced, not added";

  EXPECT_EQ(store_->erase(Unlock::ask), SecretStatus::ok);
  EXPECT_EQ(find(text), SecretStatus::not_found);
  EXPECT_EQ(store_->erase(Unlock::ask), SecretStatus::not_found);
}

TEST_F(KeyringTest, ItemIsSharedWithSecretTool) {
  ASSERT_EQ(store_->store(SecretString("lud_r_ours"), Unlock::ask), SecretStatus::ok);
  auto lookup = secret_tool({"lookup", "service", kService, "account", kAccount});
  EXPECT_EQ(lookup.status, 0);
  EXPECT_EQ(lookup.out, "lud_r_ours");

  // An item provisioned by another tool (its own schema name) is found too.
  store_->erase(Unlock::ask);
  auto stored = secret_tool(
      {"store", "--label=provisioned", "service", kService, "account", kAccount}, "lud_r_tool");
  ASSERT_EQ(stored.status, 0);
  std::string text;
  ASSERT_EQ(find(text), SecretStatus::ok);
  EXPECT_EQ(text, "lud_r_tool");
  EXPECT_EQ(store_->erase(Unlock::ask), SecretStatus::ok);
  EXPECT_NE(secret_tool({"lookup", "service", kService, "account", kAccount}).status, 0);
}

TEST_F(KeyringTest, TokenStoreOverTheKeychain) {
  TokenStore tokens(*store_);
  EXPECT_FALSE(tokens.read(KeychainUse::unattended).stored());
  EXPECT_EQ(tokens.remove(KeychainUse::user_action), std::nullopt);  // nothing to remove is success

  EXPECT_EQ(tokens.save(SecretString("  lud_r_padded \n"), KeychainUse::user_action), std::nullopt);
  auto token = tokens.read(KeychainUse::unattended).token;
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->view(), "lud_r_padded");

  ASSERT_EQ(store_->store(SecretString(" \t\n"), Unlock::ask), SecretStatus::ok);
  EXPECT_FALSE(tokens.read(KeychainUse::unattended).stored());

  EXPECT_EQ(tokens.remove(KeychainUse::user_action), std::nullopt);
  EXPECT_FALSE(tokens.read(KeychainUse::unattended).stored());
}

// The program's own item, only inside the throwaway keyring.
TEST_F(KeyringTest, SystemStoreUsesTheAppItem) {
  auto system = make_system_secret_store();
  system->erase(Unlock::ask);
  ASSERT_EQ(
      secret_tool({"store", "--label=x", "service", "app.ludrix.tray", "account", "api-token"},
                  "lud_r_sys")
          .status,
      0);
  SecretString secret;
  ASSERT_EQ(system->find(secret, Unlock::never), SecretStatus::ok);
  EXPECT_EQ(secret.view(), "lud_r_sys");
  // Saving over an item another tool made replaces it, leaving one.
  ASSERT_EQ(system->store(SecretString("lud_r_app"), Unlock::ask), SecretStatus::ok);
  EXPECT_EQ(count_items("app.ludrix.tray", "api-token"), 1);
  EXPECT_EQ(secret_tool({"lookup", "service", "app.ludrix.tray", "account", "api-token"}).out,
            "lud_r_app");
  EXPECT_EQ(system->erase(Unlock::ask), SecretStatus::ok);
}

// --- A locked keyring ----------------------------------------------------------
// A collection of the test's own whose password it knows, made and opened
// through gnome-keyring's interface for tools that hold the password, so it
// can be locked and opened again with no prompt. Locking the login keyring
// instead would leave it locked: its password is thrown away at start.

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";

class OwnCollection {
 public:
  OwnCollection() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    GVariant* opened = call(kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!opened) return;
    const char* session = nullptr;
    GVariant* output = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    session_ = session;
    g_variant_unref(output);
    g_variant_unref(opened);

    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Ludrix locked-keyring test"));
    GVariant* made =
        call(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
             "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &props, master()));
    if (!made) return;
    const char* path = nullptr;
    g_variant_get(made, "(&o)", &path);
    path_ = path;
    g_variant_unref(made);
  }
  ~OwnCollection() {
    if (!path_.empty()) {
      unlock();
      if (GVariant* gone =
              call(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr))
        g_variant_unref(gone);
    }
    if (bus_) g_object_unref(bus_);
  }
  bool ready() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  bool lock() {
    return done(call(kServicePath, "org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(@ao)", paths())));
  }
  bool unlock() {
    return done(call(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                     "UnlockWithMasterPassword",
                     g_variant_new("(o@(oayays))", path_.c_str(), master())));
  }

 private:
  static constexpr const char* kPassword = "ludrix-test-password";

  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kSecrets, path, iface, method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }
  static bool done(GVariant* reply) {
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  GVariant* master() const {
    return g_variant_new(
        "(o@ay@ays)", session_.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1),
        "text/plain");
  }
  GVariant* paths() const {
    const char* one[] = {path_.c_str(), nullptr};
    return g_variant_new_objv(one, 1);
  }

  GDBusConnection* bus_ = nullptr;
  std::string session_;
  std::string path_;
};

class LockedKeyringTest : public KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    if (IsSkipped()) return;
    collection_ = std::make_unique<OwnCollection>();
    ASSERT_TRUE(collection_->ready());
    ASSERT_EQ(secret_tool({"store", "--label=locked", "--collection=" + collection_->path(),
                           "service", kService, "account", kAccount},
                          "lud_r_locked")
                  .status,
              0);
    ASSERT_TRUE(collection_->lock());
  }
  void TearDown() override {
    if (collection_) collection_->unlock();
    KeyringTest::TearDown();
    collection_.reset();
  }
  std::unique_ptr<OwnCollection> collection_;
};

// Not allowed to ask, every call finds the item locked and leaves it as it
// is; the keyring opened, the same calls reach it.
TEST_F(LockedKeyringTest, ALockedItemIsToldApartFromNoItemWithoutAPrompt) {
  SecretString secret;
  EXPECT_EQ(store_->find(secret, Unlock::never), SecretStatus::locked);
  EXPECT_EQ(secret.view(), "");
  EXPECT_EQ(store_->store(SecretString("lud_r_other"), Unlock::never), SecretStatus::locked);
  EXPECT_EQ(store_->erase(Unlock::never), SecretStatus::locked);
  EXPECT_EQ(count_items(kService, kAccount), 1);

  TokenStore tokens(*store_);
  const TokenRead looked = tokens.read(KeychainUse::look_only);
  EXPECT_TRUE(looked.locked);
  EXPECT_FALSE(looked.token);

  ASSERT_TRUE(collection_->unlock());
  std::string text;
  ASSERT_EQ(find(text), SecretStatus::ok);
  EXPECT_EQ(text, "lud_r_locked");
}

// This desktop has no prompter: gnome-keyring cannot ask, and a call that
// was allowed to comes back locked, as after a refusal, instead of waiting.
TEST_F(LockedKeyringTest, APromptNobodyCanShowCountsAsRefused) {
  SecretString secret;
  EXPECT_EQ(store_->find(secret, Unlock::ask), SecretStatus::locked);
  EXPECT_EQ(store_->erase(Unlock::ask), SecretStatus::locked);
  EXPECT_EQ(count_items(kService, kAccount), 1);
}

// --- No usable keychain ------------------------------------------------------
// Each case runs in a fresh child process (GLib keeps one session bus per
// process), pointed at a bus address of its own.

// Every keychain operation, as a user would meet it, with no Secret Service.
[[noreturn]] void expect_no_keychain_then_exit() {
  auto store = platform::make_libsecret_store(kService, kAccount);
  TokenStore tokens(*store);
  SecretString secret;
  std::string problems;
  if (store->open()) problems += "open succeeded; ";
  if (store->find(secret, Unlock::ask) != SecretStatus::unavailable)
    problems += "find not unavailable; ";
  if (store->store(SecretString("lud_r_x"), Unlock::ask) != SecretStatus::unavailable)
    problems += "store not unavailable; ";
  if (store->erase(Unlock::ask) != SecretStatus::unavailable) problems += "erase not unavailable; ";
  if (tokens.read(KeychainUse::user_action).stored()) problems += "read gave a token; ";
  if (tokens.save(SecretString("lud_r_x"), KeychainUse::user_action) !=
      "This system has no usable keychain.")
    problems += "save message; ";
  if (tokens.remove(KeychainUse::user_action) != "This system has no usable keychain.")
    problems += "remove message; ";
  std::fputs(problems.empty() ? "all unavailable\n" : problems.c_str(), stderr);
  std::exit(problems.empty() ? 0 : 1);
}

class NoKeychainTest : public ::testing::Test {
 protected:
  // In this style the child starts the test program anew instead of continuing from a fork, so it
  // inherits no GLib state or threads from the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The address is set inside the death statement, so it changes the child's environment and leaves
// the parent's bus alone.
TEST_F(NoKeychainTest, NoSessionBus) {
  EXPECT_EXIT(
      {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ludrix-test-bus", TRUE);
        expect_no_keychain_then_exit();
      },
      ::testing::ExitedWithCode(0), "all unavailable");
}

TEST_F(NoKeychainTest, BusWithoutSecretService) {
  // The death-test child re-runs this body; it finds the bus through the
  // environment it inherits instead of starting another daemon.
  constexpr const char* kBusEnv = "LUDRIX_TEST_EMPTY_BUS";
  // Remains null in the child, which skips both the start of the daemon and the cleanup at the
  // end.
  GSubprocess* bus = nullptr;
  std::string dir;
  if (!g_getenv(kBusEnv)) {
    // A private bus that activates nothing, so no keyring can start on it.
    char dir_template[] = "/tmp/ludrix-bus-XXXXXX";
    ASSERT_NE(g_mkdtemp(dir_template), nullptr);
    dir = dir_template;
    const std::string config = dir + "/bus.conf";
    // The stream is a temporary, closed at the end of this statement, so the configuration is
    // fully on disk before the daemon starts.
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>unix:dir=" << dir
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>";
    // Without forking, the spawned process is the bus itself and can be stopped through its
    // handle. The address goes to descriptor 1, the stdout pipe read below.
    const char* argv[] = {"dbus-daemon",   "--nofork",     "--print-address=1",
                          "--config-file", config.c_str(), nullptr};
    GError* error = nullptr;
    bus = g_subprocess_newv(argv,
                            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                          G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                            &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus));
    // Blocks until the daemon reports its address, which also shows that it has got as far as
    // listening. End of file, as when it exits early, gives null.
    char* address = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    g_object_unref(lines);
    ASSERT_NE(address, nullptr);
    // Must come before the death test, since the child receives its environment when it is
    // started.
    g_setenv(kBusEnv, address, TRUE);
    g_free(address);
  }

  EXPECT_EXIT(
      {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", g_getenv(kBusEnv), TRUE);
        expect_no_keychain_then_exit();
      },
      ::testing::ExitedWithCode(0), "all unavailable");

  // The variable is removed so that a repeated run in this process starts a new bus instead of
  // using a dead address. Waiting for the daemon to end comes before deleting the directory that
  // holds its socket.
  if (bus) {
    g_unsetenv(kBusEnv);
    g_subprocess_force_exit(bus);
    g_subprocess_wait(bus, nullptr, nullptr);
    g_object_unref(bus);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace ludrix
