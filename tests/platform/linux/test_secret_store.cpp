// The libsecret keychain against a real gnome-keyring (inside
// scripts/desktop-env.sh), and against desktops with no Secret Service.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/secret_store_libsecret.h"
#include "platform/platform.h"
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

// Gives each test a real store whose item is erased before and after the body, so tests do not
// depend on their order or on what an aborted run left behind.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_private_desktop())
      GTEST_SKIP() << "needs the private desktop of scripts/desktop-env.sh";
    store_ = platform::make_libsecret_store(kService, kAccount);
    ASSERT_TRUE(store_->open()) << "the Secret Service of the private desktop does not answer";
    // The result is ignored because finding nothing to erase is the normal case here.
    store_->erase();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped, and then no store was created.
    if (store_) store_->erase();
  }
  // Copies the secret into a plain string for easy comparison. `out` is overwritten whatever the
  // status, so check the status first.
  SecretStatus find(std::string& out) {
    SecretString secret;
    auto status = store_->find(secret);
    out = std::string(secret.view());
    return status;
  }
  std::unique_ptr<SecretStore> store_;
};

TEST_F(KeyringTest, StoresReplacesAndRemovesOneItem) {
  std::string text;
  EXPECT_EQ(find(text), SecretStatus::not_found);

  ASSERT_EQ(store_->store(SecretString("lud_r_first")), SecretStatus::ok);
  ASSERT_EQ(find(text), SecretStatus::ok);
  EXPECT_EQ(text, "lud_r_first");

  ASSERT_EQ(store_->store(SecretString("lud_r_second")), SecretStatus::ok);
  ASSERT_EQ(find(text), SecretStatus::ok);
  EXPECT_EQ(text, "lud_r_second");
  EXPECT_EQ(count_items(kService, kAccount), 1) << "replaced, not added";

  EXPECT_EQ(store_->erase(), SecretStatus::ok);
  EXPECT_EQ(find(text), SecretStatus::not_found);
  // A second erase reports not_found rather than ok, a difference that TokenStore hides from its
  // callers.
  EXPECT_EQ(store_->erase(), SecretStatus::not_found);
}

TEST_F(KeyringTest, ItemIsSharedWithSecretTool) {
  ASSERT_EQ(store_->store(SecretString("lud_r_ours")), SecretStatus::ok);
  auto lookup = secret_tool({"lookup", "service", kService, "account", kAccount});
  EXPECT_EQ(lookup.status, 0);
  EXPECT_EQ(lookup.out, "lud_r_ours");

  // An item provisioned by another tool (its own schema name) is found too.
  store_->erase();
  // The tool takes the secret from stdin, not from its arguments. The text has no trailing
  // newline, as one could become part of the stored value.
  auto stored = secret_tool(
      {"store", "--label=provisioned", "service", kService, "account", kAccount}, "lud_r_tool");
  ASSERT_EQ(stored.status, 0);
  std::string text;
  ASSERT_EQ(find(text), SecretStatus::ok);
  EXPECT_EQ(text, "lud_r_tool");
  EXPECT_EQ(store_->erase(), SecretStatus::ok);
  EXPECT_NE(secret_tool({"lookup", "service", kService, "account", kAccount}).status, 0);
}

TEST_F(KeyringTest, TokenStoreOverTheKeychain) {
  TokenStore tokens(*store_);
  EXPECT_FALSE(tokens.read().has_value());
  EXPECT_EQ(tokens.remove(), std::nullopt);  // nothing to remove is success

  // The padding is gone after the round trip through save and read; the check does not tell which
  // of the two trims it.
  EXPECT_EQ(tokens.save(SecretString("  lud_r_padded \n")), std::nullopt);
  auto token = tokens.read();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->view(), "lud_r_padded");

  // Written straight to the store, bypassing TokenStore, to put a blank item in the keychain. It
  // exists there, yet must read as no token.
  ASSERT_EQ(store_->store(SecretString(" \t\n")), SecretStatus::ok);
  EXPECT_FALSE(tokens.read().has_value());

  EXPECT_EQ(tokens.remove(), std::nullopt);
  EXPECT_FALSE(tokens.read().has_value());
}

// The program's own item, only inside the throwaway keyring.
TEST_F(KeyringTest, SystemStoreUsesTheAppItem) {
  // This item has a different service name from the fixture's, so SetUp and TearDown do not clear
  // it. The test erases it itself, first in case an earlier run stopped halfway.
  auto system = make_system_secret_store();
  system->erase();
  ASSERT_EQ(
      secret_tool({"store", "--label=x", "service", "app.ludrix.tray", "account", "api-token"},
                  "lud_r_sys")
          .status,
      0);
  SecretString secret;
  ASSERT_EQ(system->find(secret), SecretStatus::ok);
  EXPECT_EQ(secret.view(), "lud_r_sys");
  // Saving over an item another tool made replaces it, leaving one.
  ASSERT_EQ(system->store(SecretString("lud_r_app")), SecretStatus::ok);
  EXPECT_EQ(count_items("app.ludrix.tray", "api-token"), 1);
  EXPECT_EQ(secret_tool({"lookup", "service", "app.ludrix.tray", "account", "api-token"}).out,
            "lud_r_app");
  EXPECT_EQ(system->erase(), SecretStatus::ok);
}

// --- No usable keychain ------------------------------------------------------
// Each case runs in a fresh child process (GLib keeps one session bus per
// process), pointed at a bus address of its own.

// Every keychain operation, as a user would meet it, with no Secret Service.
[[noreturn]] void expect_no_keychain_then_exit() {
  // Runs in the death-test child, where the parent sees just the exit code and stderr. Problems
  // are therefore gathered as text instead of through test assertions, and one failed operation
  // does not hide the next.
  auto store = platform::make_libsecret_store(kService, kAccount);
  TokenStore tokens(*store);
  SecretString secret;
  std::string problems;
  if (store->open()) problems += "open succeeded; ";
  if (store->find(secret) != SecretStatus::unavailable) problems += "find not unavailable; ";
  if (store->store(SecretString("lud_r_x")) != SecretStatus::unavailable)
    problems += "store not unavailable; ";
  if (store->erase() != SecretStatus::unavailable) problems += "erase not unavailable; ";
  if (tokens.read().has_value()) problems += "read gave a token; ";
  // An empty optional also differs from the message, so a save that claims success is recorded as
  // a problem.
  if (tokens.save(SecretString("lud_r_x")) != "This system has no usable keychain.")
    problems += "save message; ";
  if (tokens.remove() != "This system has no usable keychain.") problems += "remove message; ";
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
