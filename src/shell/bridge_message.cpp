#include "shell/bridge_message.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "common/secure_wipe.h"

namespace ludrix {
namespace {

// Every string value in the tree, at any depth (keys are the page's own
// member names, never the token).
void wipe(nlohmann::json& value) {
  if (value.is_string()) {
    secure_wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe(item);
  }
}

}  // namespace

std::optional<BridgeMessage> read_bridge_message(std::string_view text) {
  // Writing the args back out and wiping the tree both recurse, so a deeply
  // nested call would overflow the stack (a couple of megabytes of brackets
  // does). Containers nested deeper than the limit are not kept, and the
  // call is answered as unreadable.
  bool too_deep = false;
  const auto keep = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxBridgeDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  auto message = nlohmann::json::parse(text, keep, /*allow_exceptions=*/false);
  struct WipeOnExit {
    nlohmann::json& value;
    ~WipeOnExit() { wipe(value); }
  } wipe_message{message};

  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end() || !id->is_string()) return std::nullopt;

  BridgeMessage out;
  out.id = id->get_ref<const std::string&>();
  auto held = message.find("held");
  if (held != message.end() && held->is_number_unsigned()) out.held = held->get<std::uint64_t>();
  auto cmd = message.find("cmd");
  if (too_deep || cmd == message.end() || !cmd->is_string()) return out;
  out.command = cmd->get_ref<const std::string&>();

  auto args = message.find("args");
  if (args == message.end()) {
    out.args_json = SecretString("{}");
  } else {
    std::string dumped = args->dump();
    out.args_json = SecretString(dumped);
    secure_wipe(dumped);
  }
  return out;
}

}  // namespace ludrix
