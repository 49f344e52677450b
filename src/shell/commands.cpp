#include "shell/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/secret_string.h"
#include "common/text.h"
#include "read/snapshot.h"
#include "read/token_admission.h"
#include "read/workspace.h"

namespace ludrix {

namespace {

using Kind = CallValue::Kind;

CommandOutcome resolve(std::string value) { return {true, std::move(value)}; }
// The last snapshot written whole, under its generation.
CommandOutcome resolve_whole(const Snapshot& snapshot, std::uint64_t generation) {
  return {true, write_snapshot(snapshot), generation};
}
CommandOutcome reject(std::string message) { return {false, std::move(message)}; }

// What the argument checks take out of a call's args object for its handler.
struct Args {
  std::optional<std::string> app;       // select_app: the trimmed id, none for all apps
  std::shared_ptr<SecretString> token;  // save_token: the pasted text
  bool asked = false;                   // load_snapshot: the user asked for this read
};

// The reason a call's arguments are refused; nothing when they were taken.
using ArgCheck = std::optional<std::string_view> (*)(const CallArgs& args, Args& out);

struct Command {
  std::string_view name;
  ArgCheck take;
  // Runs on the pool and answers through the event loop, never during the call.
  bool blocking;
  CommandOutcome (*run)(const CommandDeps& deps, Args& args);
  // The answer when `run` throws or the pool cannot take the job.
  CommandOutcome (*fallback)();
};

std::optional<std::string_view> no_args(const CallArgs&, Args&) { return std::nullopt; }

// Null, absent or blank after trimming Unicode white space: no selection.
std::optional<std::string_view> take_app_id(const CallArgs& args, Args& out) {
  const CallValue app = args["appId"];
  if (app.kind == Kind::absent || app.kind == Kind::null) return std::nullopt;
  if (app.kind != Kind::text) return "appId must be a string or null";
  std::string_view trimmed = trim_space(app.text);
  if (!trimmed.empty()) out.app = std::string(trimmed);
  return std::nullopt;
}

// load_snapshot: `asked` true when the user asked for the read (the page's
// Refresh button, the tray's Refresh); absent or false for its start and its
// timer, and for a wake.
std::optional<std::string_view> take_asked(const CallArgs& args, Args& out) {
  const CallValue asked = args["asked"];
  if (asked.kind == Kind::absent || asked.kind == Kind::null) return std::nullopt;
  if (asked.kind != Kind::boolean) return "asked must be a boolean";
  out.asked = asked.boolean;
  return std::nullopt;
}

// The pasted token goes from the parse straight into the one SecretString
// the handler uses; the parse itself is wiped by the bridge.
std::optional<std::string_view> take_token(const CallArgs& args, Args& out) {
  const CallValue token = args["token"];
  if (token.kind == Kind::absent) return "missing required key token";
  if (token.kind != Kind::text) return "token must be a string";
  out.token = std::make_shared<SecretString>(token.text);
  return std::nullopt;
}

CommandOutcome has_token(const CommandDeps& deps, Args&) {
  // Only looks: this runs on the event loop, where an unlock prompt would
  // hold the window until answered. A token behind a locked keyring is a
  // stored token. Any token read is dropped (and wiped) at once.
  return resolve(deps.tokens.read(KeychainUse::look_only).stored() ? "true" : "false");
}

CommandOutcome select_app(const CommandDeps& deps, Args& args) {
  // An unusable selection value is left as it is; the answer still uses the new choice.
  deps.state.selection.set(args.app);
  // The selection guard is released before the snapshot's is taken.
  auto last = deps.state.snapshots.last.stamped();
  if (!last) return resolve("null");
  if (!args.app) return resolve_whole(last->snapshot, last->generation);
  return resolve(write_snapshot(narrow_snapshot(last->snapshot, args.app)));
}

CommandOutcome clear_token(const CommandDeps& deps, Args&) {
  // Remove token is the user's own doing: it may ask to unlock the keyring.
  FailureMessage failure = deps.tokens.remove(KeychainUse::user_action);
  return failure ? reject(std::move(*failure)) : resolve("null");
}

CommandOutcome load_snapshot(const CommandDeps& deps, Args& args) {
  std::uint64_t generation = 0;
  ReadEnv env{deps.tokens, deps.state.snapshots, deps.limits};
  env.generation = &generation;
  // Only a read the user asked for may ask again after they refused to unlock.
  env.keychain_use = args.asked ? KeychainUse::user_action : KeychainUse::unattended;
  const Snapshot full = read_workspace(env);
  // Before narrowing, so a flag on an app that is not selected is still announced.
  notify_after_read(full, deps.state.tracker, deps.state.mute, deps.notifier);
  const Snapshot shown = narrow_to_selection(full, deps.state.selection);
  // Nothing selected: the read itself, the last snapshot under its generation.
  if (!shown.selected_app) return resolve_whole(shown, generation);
  return resolve(write_snapshot(shown));
}

CommandOutcome save_token(const CommandDeps& deps, Args& args) {
  std::uint64_t generation = 0;
  ReadEnv env{deps.tokens, deps.state.snapshots, deps.limits};
  env.generation = &generation;
  auto admitted = admit_token(args.token->view(), env);
  args.token->wipe();
  // The validation read goes back whole: no selection, no notification. It
  // is the last snapshot under the generation its read gave it.
  if (auto* snapshot = std::get_if<Snapshot>(&admitted))
    return resolve_whole(*snapshot, generation);
  return reject(std::move(std::get<std::string>(admitted)));
}

// has_token: any keychain failure answers false. select_app never rejects (the
// page then reads afresh), nor does load_snapshot: it answers an empty snapshot.
CommandOutcome answer_false() { return resolve("false"); }
CommandOutcome answer_null() { return resolve("null"); }
CommandOutcome answer_empty_snapshot() {
  static const std::string empty = write_snapshot(Snapshot{});
  return resolve(empty);
}
CommandOutcome remove_failed() { return reject(std::string(kRemoveFailedMessage)); }
CommandOutcome interrupted() { return reject(std::string(kInterruptedMessage)); }

constexpr Command kCommands[] = {
    {"has_token", no_args, false, has_token, answer_false},
    {"load_snapshot", take_asked, true, load_snapshot, answer_empty_snapshot},
    {"select_app", take_app_id, false, select_app, answer_null},
    {"save_token", take_token, true, save_token, interrupted},
    // Removing an item needs its keyring unlocked, and the unlock prompt waits
    // for the user: on the pool, so the window and the tray stay alive meanwhile.
    {"clear_token", no_args, true, clear_token, remove_failed},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Runs a command, turning an exception into the command's fallback answer.
// Every command runs through here.
CommandOutcome run_guarded(const Command& command, const CommandDeps& deps, Args& args) {
  try {
    return command.run(deps, args);
  } catch (...) {
    return command.fallback();
  }
}

std::string invalid_args(std::string_view command, std::string_view why) {
  return "invalid args for command " + std::string(command) + ": " + std::string(why);
}

}  // namespace

void Commands::invoke(std::string_view name, const CallArgs& args, CommandReply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    reply(reject("unknown command: " + std::string(name)));
    return;
  }

  if (!args.is_object()) {
    reply(reject(invalid_args(name, "expected a JSON object")));
    return;
  }
  Args taken;
  if (auto why = command->take(args, taken)) {
    reply(reject(invalid_args(name, *why)));
    return;
  }

  if (!command->blocking) {
    reply(run_guarded(*command, deps_, taken));
    return;
  }
  auto job = [command, deps = deps_, reply, taken = std::move(taken)]() mutable {
    CommandOutcome outcome = run_guarded(*command, deps, taken);
    // The reply runs on the event-loop thread.
    deps.ui.post([reply, outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); });
  };
  try {
    deps_.pool.spawn(std::move(job));
  } catch (...) {
    reply(command->fallback());
  }
}

}  // namespace ludrix
