// The page's way in: the text the bridge receives, read into a call, and the
// commands' checks of the call's name and arguments.
//
// Input: one settings byte, then the text.
//   bit 0   0: the text is a whole page message {"id", "cmd", "args"}, read
//              by the bridge's reader and, when it is a call, invoked;
//           1: the text is "command\nargs", made into a call with that
//              command and those args (left out when empty), so that the
//              arguments' texts are tried on their own.
//   bit 1   the keychain is unusable
//   bit 2   the keychain refuses writes
//   bit 3   a token is stored
//   bit 4   a snapshot is cached (two apps, alpha and beta)
//   bit 5   beta is selected
//
// Properties, each a crash when broken:
//  - the message reader agrees with a reading of its own (a plain simdjson
//    parse, walked here) on whether the text is dropped, answered as
//    unreadable or a call, and on the call's id, command, held generation
//    and each argument: its kind, a text's bytes, a boolean's value, the
//    last of a repeated name;
//  - once the call is done and the reader wiped, every byte of the reader's
//    buffers is zero: nothing of the call (the pasted token among it) stays;
//  - every call is answered exactly once, synchronous commands during the
//    call and load_snapshot / save_token / clear_token through the event
//    loop only;
//  - a resolution is valid JSON, a rejection a non-empty message; unknown
//    names are rejected; has_token, clear_token, select_app, load_snapshot
//    and save_token answer as the keychain and the cache say they must.
//
// Nothing leaves loopback: the service address is http://127.0.0.1:1, where
// nothing listens, and every socket the client opens is checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fuzz_check.h"
#include "read/snapshot.h"
#include "read/token_admission.h"
#include "read/token_store.h"
#include "shell/app_state.h"
#include "shell/blocking_pool.h"
#include "shell/bridge_message.h"
#include "shell/commands.h"
#include "support/fakes.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

using fuzz::JsonReader;

constexpr std::string_view kStoredToken = "lud_r_stored_token_for_fuzzing";

// --- The message reader against simdjson -----------------------------------

// Containers nested in `e`, itself included.
int nesting(simdjson::dom::element e) {
  int inner = 0;
  // Ranged over from locals: a loop over get_object().value_unsafe() would
  // refer into a destroyed temporary.
  if (e.is_object()) {
    const simdjson::dom::object o = e.get_object().value_unsafe();
    for (auto field : o) inner = std::max(inner, nesting(field.value));
    return inner + 1;
  }
  if (e.is_array()) {
    const simdjson::dom::array a = e.get_array().value_unsafe();
    for (auto item : a) inner = std::max(inner, nesting(item));
    return inner + 1;
  }
  return 0;
}

bool repeats_a_member(simdjson::dom::element e) {
  if (e.is_object()) {
    std::vector<std::string_view> keys;
    const simdjson::dom::object o = e.get_object().value_unsafe();
    for (auto field : o) {
      if (std::find(keys.begin(), keys.end(), field.key) != keys.end()) return true;
      keys.push_back(field.key);
      if (repeats_a_member(field.value)) return true;
    }
  } else if (e.is_array()) {
    const simdjson::dom::array a = e.get_array().value_unsafe();
    for (auto item : a)
      if (repeats_a_member(item)) return true;
  }
  return false;
}

bool is_number(simdjson::dom::element e) { return e.is_int64() || e.is_uint64() || e.is_double(); }

double as_double(simdjson::dom::element e) {
  if (e.is_int64()) return static_cast<double>(e.get_int64().value_unsafe());
  if (e.is_uint64()) return static_cast<double>(e.get_uint64().value_unsafe());
  return e.get_double().value_unsafe();
}

// The same JSON value, read from two texts. A number may change its spelling
// (1e2 comes back as 100.0) but not its value.
bool same_value(simdjson::dom::element a, simdjson::dom::element b) {
  if (is_number(a) && is_number(b)) {
    if (a.is_double() || b.is_double()) return as_double(a) == as_double(b);
    if (a.is_int64() && b.is_int64())
      return a.get_int64().value_unsafe() == b.get_int64().value_unsafe();
    if (a.is_uint64() && b.is_uint64())
      return a.get_uint64().value_unsafe() == b.get_uint64().value_unsafe();
    return false;  // one above the int64 range, the other not
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case simdjson::dom::element_type::STRING:
      return a.get_string().value_unsafe() == b.get_string().value_unsafe();
    case simdjson::dom::element_type::BOOL:
      return a.get_bool().value_unsafe() == b.get_bool().value_unsafe();
    case simdjson::dom::element_type::NULL_VALUE:
      return true;
    case simdjson::dom::element_type::ARRAY: {
      const simdjson::dom::array x = a.get_array().value_unsafe(), y = b.get_array().value_unsafe();
      if (x.size() != y.size()) return false;
      auto yi = y.begin();
      for (auto item : x) {
        if (!same_value(item, *yi)) return false;
        ++yi;
      }
      return true;
    }
    case simdjson::dom::element_type::OBJECT: {
      const simdjson::dom::object x = a.get_object().value_unsafe(),
                                  y = b.get_object().value_unsafe();
      if (x.size() != y.size()) return false;
      for (auto field : x) {
        simdjson::dom::element other;
        if (y.at_key(field.key).get(other) || !same_value(field.value, other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// The last occurrence of a member, as a reader that keeps the last one does.
std::optional<simdjson::dom::element> member(simdjson::dom::object o, std::string_view key) {
  std::optional<simdjson::dom::element> found;
  for (auto field : o)
    if (field.key == key) found = field.value;
  return found;
}

CallValue::Kind kind_of(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return CallValue::Kind::null;
    case simdjson::dom::element_type::BOOL:
      return CallValue::Kind::boolean;
    case simdjson::dom::element_type::STRING:
      return CallValue::Kind::text;
    case simdjson::dom::element_type::ARRAY:
      return CallValue::Kind::array;
    case simdjson::dom::element_type::OBJECT:
      return CallValue::Kind::object;
    default:
      return CallValue::Kind::number;
  }
}

// The argument as the commands read it matches the member read here.
void check_arg(const CallArgs& args, simdjson::dom::object expected, std::string_view name) {
  const CallValue got = args[name];
  const auto want = member(expected, name);
  if (!want) return FUZZ_CHECK(got.kind == CallValue::Kind::absent);
  FUZZ_CHECK(got.kind == kind_of(*want));
  if (got.kind == CallValue::Kind::text) FUZZ_CHECK(got.text == want->get_string().value_unsafe());
  if (got.kind == CallValue::Kind::boolean)
    FUZZ_CHECK(got.boolean == want->get_bool().value_unsafe());
}

std::uint64_t held_of(simdjson::dom::element e) {
  if (e.is_uint64()) return e.get_uint64().value_unsafe();
  return 0;
}

void check_message(std::string_view text, const std::optional<BridgeMessage>& got) {
  static JsonReader reader;
  simdjson::dom::element doc;
  // Texts this reading refuses (a byte-order mark before the value, nesting
  // past its own limit) are not compared.
  if (!reader.read(text, doc)) return;
  if (!doc.is_object()) return FUZZ_CHECK(!got);
  const auto call = doc.get_object().value_unsafe();
  const auto id = member(call, "id");
  if (!id || !id->is_string()) return FUZZ_CHECK(!got);

  FUZZ_CHECK(got && got->id == id->get_string().value_unsafe());
  const auto held = member(call, "held");
  FUZZ_CHECK(got->held == (held ? held_of(*held) : 0));
  const auto cmd = member(call, "cmd");
  if (!cmd || !cmd->is_string() || nesting(doc) > kMaxBridgeDepth) return FUZZ_CHECK(!got->command);
  FUZZ_CHECK(got->command && *got->command == cmd->get_string().value_unsafe());

  const auto args = member(call, "args");
  if (!args || args->is_null()) {
    FUZZ_CHECK(got->args.is_object() && got->args["token"].kind == CallValue::Kind::absent);
    return;
  }
  FUZZ_CHECK(got->args.is_object() == args->is_object());
  if (!args->is_object()) return;
  const auto members = args->get_object().value_unsafe();
  for (const char* name : {"appId", "asked", "token", ""}) check_arg(got->args, members, name);
  for (auto field : members) check_arg(got->args, members, field.key);
}

// Nothing of the last call left in the reader's buffers.
void check_wiped(const BridgeReader& reader) {
  for (const auto& buffer : reader.buffers())
    FUZZ_CHECK(
        std::all_of(buffer.begin(), buffer.end(), [](std::byte b) { return b == std::byte{0}; }));
}

// --- The commands -------------------------------------------------------------

std::shared_ptr<const Snapshot> cached_snapshot() {
  auto metrics = std::make_shared<MetricsResponse>();
  metrics->from = "2024-03-01";
  metrics->to = "2024-03-02";
  metrics->series["alpha"]["mrr"] = {{"2024-03-01", 10.5}, {"2024-03-02", std::nullopt}};
  metrics->series["beta"]["dau"] = {{"2024-03-02", 3.0}};
  auto flags = std::make_shared<std::vector<Flag>>(
      std::vector<Flag>{{"red", "alpha", "mrr_drop", "MRR fell", 2u},
                        {"yellow", "beta", "dau_flat", "Flat", std::nullopt}});
  auto apps = std::make_shared<std::vector<AppInfo>>(
      std::vector<AppInfo>{{"alpha", "Alpha"}, {"beta", "Beta"}});
  auto s = std::make_shared<Snapshot>();
  s->metrics = metrics;
  s->flags = flags;
  s->apps = apps;
  s->fetched_at_ms = 1709251200000;
  s->requested_days = REQUESTED_DAYS;
  return s;
}

bool known(std::string_view command) {
  return command == "has_token" || command == "load_snapshot" || command == "select_app" ||
         command == "save_token" || command == "clear_token";
}

QueuedUi& ui() {
  static QueuedUi* queue = new QueuedUi;
  return *queue;
}

BlockingPool& pool() {
  static BlockingPool* workers = new BlockingPool(1);
  return *workers;
}

std::string_view text_member(simdjson::dom::element doc, std::string_view key) {
  std::string_view out;
  if (doc.is_object() && !doc[key].get(out)) return out;
  return {};
}

void run_command(std::uint8_t settings, std::string_view command, const CallArgs& args) {
  // What a save_token call pasted, to compare with what the keychain got.
  const std::optional<std::string> pasted =
      args["token"].kind == CallValue::Kind::text
          ? std::optional<std::string>(std::string(args["token"].text))
          : std::nullopt;
  MemorySecretStore keychain;
  keychain.set_available(!(settings & 2));
  keychain.set_fail_writes(settings & 4);
  if (settings & 8) keychain.put(std::string(kStoredToken));
  const auto stored_before = keychain.raw();
  TokenStore tokens{keychain};
  AppState state;
  if (settings & 16) state.snapshots.last.set(*cached_snapshot());
  if (settings & 32) state.selection.set(std::string("beta"));
  RecordingNotifier notifier;
  ClientLimits limits;
  limits.on_socket_open = [](std::string_view peer) { FUZZ_CHECK(peer == "127.0.0.1"); };
  Commands commands{CommandDeps{state, tokens, notifier, pool(), ui(), limits}};

  int answers = 0;
  CommandOutcome got;
  commands.invoke(command, args, [&](CommandOutcome outcome) {
    ++answers;
    got = std::move(outcome);
  });
  if (answers == 0) {
    FUZZ_CHECK(command == "load_snapshot" || command == "save_token" || command == "clear_token");
    FUZZ_CHECK(ui().run_one());
  }
  FUZZ_CHECK(answers == 1);
  FUZZ_CHECK(ui().pending() == 0);

  if (!got.ok) {
    // Only the bridge's own checks reject, and the two commands that can fail.
    if (!known(command)) return FUZZ_CHECK(got.value == "unknown command: " + std::string(command));
    if (got.value.starts_with("invalid args for command " + std::string(command) + ": ")) return;
    if (command == "clear_token")
      return FUZZ_CHECK(got.value == kNoKeychainMessage || got.value == kRemoveFailedMessage);
    FUZZ_CHECK(command == "save_token");
    // Refused before the keychain is touched, or by the keychain.
    if (got.value == kPasteTokenMessage || got.value == kWriteTokenMessage)
      return FUZZ_CHECK(keychain.raw() == stored_before);
    FUZZ_CHECK(got.value == kNoKeychainMessage || got.value == kSaveFailedMessage);
    return;
  }
  FUZZ_CHECK(known(command));
  static JsonReader reader;
  simdjson::dom::element answer;
  FUZZ_CHECK(reader.read(got.value, answer));

  const bool keychain_usable = !(settings & 2);
  if (command == "has_token") {
    FUZZ_CHECK(got.value == (keychain_usable && (settings & 8) ? "true" : "false"));
  } else if (command == "clear_token") {
    FUZZ_CHECK(got.value == "null" && !keychain.raw());
  } else if (command == "select_app") {
    const auto selection = state.selection.get();
    FUZZ_CHECK(selection.has_value());
    if (!(settings & 16)) {
      FUZZ_CHECK(got.value == "null");
    } else {
      FUZZ_CHECK(answer.is_object());
      const auto selected = text_member(answer, "selected_app");
      simdjson::dom::element member;
      FUZZ_CHECK(!answer["selected_app"].get(member));
      FUZZ_CHECK(*selection ? selected == **selection : member.is_null());
    }
  } else if (command == "load_snapshot") {
    // No token, or one sent where nothing answers.
    const auto error = text_member(answer, "error");
    FUZZ_CHECK(error == (keychain_usable && (settings & 8) ? "offline" : "no_token"));
  } else if (command == "save_token") {
    // Admitted: stored as pasted, trimmed, and its validation read found
    // nothing listening.
    FUZZ_CHECK(pasted && keychain.raw() == std::string(trim_space(*pasted)));
    FUZZ_CHECK(text_member(answer, "error") == "offline");
  }
}

}  // namespace
}  // namespace ludrix

FUZZ_SEND_READS_NOWHERE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ludrix;
  if (size == 0) return 0;
  const std::uint8_t settings = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string call;
  if (settings & 1) {
    const std::size_t cut = text.find('\n');
    const std::string_view command = text.substr(0, cut);
    const std::string_view args =
        cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    // The command as a JSON string: its bytes as they are, quotes and
    // backslashes escaped (other bytes the reader may refuse; so be it).
    call = R"({"id":"f","cmd":")";
    for (char c : command) {
      if (c == '"' || c == '\\') call += '\\';
      call += c;
    }
    call += '"';
    if (!args.empty()) call.append(R"(,"args":)").append(args);
    call += '}';
  } else {
    call = std::string(text);
  }
  static BridgeReader reader;
  {
    const std::optional<BridgeMessage> message = reader.read(call);
    check_message(call, message);
    if (message && message->command) run_command(settings, *message->command, message->args);
  }
  reader.wipe();
  check_wiped(reader);
  return 0;
}
