#include "shell/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/secret_string.h"
#include "common/text.h"
#include "read/snapshot.h"
#include "read/token_admission.h"
#include "read/workspace.h"

namespace ludrix {

namespace {

using nlohmann::json;

constexpr std::string_view kTrue = "true";
constexpr std::string_view kFalse = "false";
constexpr std::string_view kNull = "null";

CommandOutcome resolve(std::string value) { return {true, std::move(value)}; }
CommandOutcome reject(std::string message) { return {false, std::move(message)}; }

std::string invalid_args(std::string_view command, std::string_view why) {
  return "invalid args for command " + std::string(command) + ": " + std::string(why);
}

// What load_snapshot answers when its job ends without a result.
std::string empty_snapshot_json() {
  try {
    return write_snapshot(Snapshot{});
  } catch (...) {
    return R"({"metrics":null,"flags":null,"digest":null,"apps":null,"selected_app":null,)"
           R"("error":null,"error_message":null,"fetched_at_ms":0,"stale":false,"requested_days":0})";
  }
}

// Overwrites a string's bytes before it is freed; used on the parsed copy of a
// pasted token so it does not linger in freed memory.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Null or absent: no selection. Text: trimmed of Unicode white space, none if nothing is left.
std::optional<std::string> normalise_app_id(const json& value) {
  if (value.is_null()) return std::nullopt;
  std::string_view trimmed = trim_space(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void has_token(const CommandDeps& deps, const CommandReply& reply) {
  bool present = false;
  try {
    present = deps.tokens.read().has_value();  // the token itself is dropped at once
  } catch (...) {
    present = false;  // any keychain failure answers false
  }
  reply(resolve(std::string(present ? kTrue : kFalse)));
}

void select_app(const CommandDeps& deps, std::optional<std::string> app, const CommandReply& reply) {
  std::string answer(kNull);
  try {
    // An unusable selection value is left as it is; the answer still uses the new choice.
    deps.state.selection.set(app);
    // The selection guard is released before the snapshot's is taken.
    auto last = deps.state.snapshots.last.get();
    if (last && *last) answer = write_snapshot(narrow_snapshot(**last, app));
  } catch (...) {
    answer = kNull;  // select_app never rejects; the page then reads afresh
  }
  reply(resolve(std::move(answer)));
}

void clear_token(const CommandDeps& deps, const CommandReply& reply) {
  Failure failure;
  try {
    failure = deps.tokens.remove();
  } catch (...) {
    failure = std::string(kRemoveFailedMessage);
  }
  reply(failure ? reject(std::move(*failure)) : resolve(std::string(kNull)));
}

// Hands a finished outcome back to the event-loop thread.
void post_reply(UiThread& ui, const CommandReply& reply, CommandOutcome outcome) {
  ui.post([reply, outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); });
}

void load_snapshot(const CommandDeps& deps, const CommandReply& reply) {
  auto job = [deps, reply] {
    std::string result;
    try {
      const ReadEnv env{deps.tokens, deps.state.snapshots, deps.limits};
      const Snapshot full = read_workspace(env);
      // Before narrowing, so a flag on an app that is not selected is still announced.
      notify_after_read(full, deps.state.tracker, deps.state.mute, deps.notifier);
      result = write_snapshot(narrow_to_selection(full, deps.state.selection));
    } catch (...) {
      result = empty_snapshot_json();
    }
    post_reply(deps.ui, reply, resolve(std::move(result)));
  };
  try {
    deps.pool.spawn(std::move(job));
  } catch (...) {
    reply(resolve(empty_snapshot_json()));
  }
}

void save_token(const CommandDeps& deps, std::shared_ptr<SecretString> token,
                const CommandReply& reply) {
  auto job = [deps, reply, token] {
    CommandOutcome outcome;
    try {
      const ReadEnv env{deps.tokens, deps.state.snapshots, deps.limits};
      auto admitted = admit_token(token->view(), env);
      token->wipe();
      // The validation read goes back whole: no selection, no notification.
      if (auto* snapshot = std::get_if<Snapshot>(&admitted)) {
        outcome = resolve(write_snapshot(*snapshot));
      } else {
        outcome = reject(std::move(std::get<std::string>(admitted)));
      }
    } catch (...) {
      token->wipe();
      outcome = reject(std::string(kInterruptedMessage));
    }
    post_reply(deps.ui, reply, std::move(outcome));
  };
  try {
    deps.pool.spawn(std::move(job));
  } catch (...) {
    reply(reject(std::string(kInterruptedMessage)));
  }
}

}  // namespace

void CommandSurface::invoke(std::string_view command, std::string_view args_json,
                            CommandReply reply) {
  const bool known = command == "has_token" || command == "load_snapshot" ||
                     command == "select_app" || command == "save_token" ||
                     command == "clear_token";
  if (!known) {
    reply(reject("unknown command: " + std::string(command)));
    return;
  }

  // No arguments at all reads as an empty record; anything else must be an object.
  json args = json::object();
  if (!trim_space(args_json).empty()) {
    args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (args.is_null()) args = json::object();
  }
  if (!args.is_object()) {
    reply(reject(invalid_args(command, "expected a JSON object")));
    return;
  }

  if (command == "has_token") {
    has_token(deps_, reply);
  } else if (command == "load_snapshot") {
    load_snapshot(deps_, reply);
  } else if (command == "clear_token") {
    clear_token(deps_, reply);
  } else if (command == "select_app") {
    auto it = args.find("appId");
    if (it != args.end() && !it->is_null() && !it->is_string()) {
      reply(reject(invalid_args(command, "appId must be a string or null")));
      return;
    }
    select_app(deps_, it == args.end() ? std::nullopt : normalise_app_id(*it), reply);
  } else {  // save_token
    auto it = args.find("token");
    if (it == args.end()) {
      reply(reject(invalid_args(command, "missing required key token")));
      return;
    }
    if (!it->is_string()) {
      reply(reject(invalid_args(command, "token must be a string")));
      return;
    }
    auto& text = it->get_ref<std::string&>();
    auto token = std::make_shared<SecretString>(text);
    wipe(text);
    save_token(deps_, std::move(token), reply);
  }
}

}  // namespace ludrix
