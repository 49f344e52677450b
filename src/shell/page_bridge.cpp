// The protocol with web/bridge.js. A call arrives as {"id", "cmd", "args",
// "held"} and is settled with __ludrixSettle(id, outcome, payload,
// generation). The outcome is "resolve", "reject" or "again"; "again" means
// the page already holds this answer's text (the generation it named as
// `held`) and parses its own copy. A large answer that is the last snapshot
// written whole is sent with its generation, which the page keeps with the
// text and names in its next calls.
#include "shell/page_bridge.h"

#include <optional>
#include <utility>

#include "common/text.h"
#include "shell/bridge_message.h"
#include "shell/own_origin.h"

namespace ludrix {
namespace {

// Text the page gets whole: UTF-8, and no NUL that would cut it short.
bool travels_as_text(std::string_view text) {
  return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

}  // namespace

PageBridge::PageBridge(PageTransport& transport, Invoke invoke)
    : transport_(transport),
      invoke_(std::move(invoke)),
      alive_(std::make_shared<PageBridge*>(this)) {
  transport_.set_receiver([this](std::string_view text) { receive(text); });
}

PageBridge::~PageBridge() {
  *alive_ = nullptr;
  transport_.set_receiver(nullptr);
}

void PageBridge::set_after_large_reply(std::function<void()> after) {
  after_large_reply_ = std::move(after);
}

void PageBridge::receive(std::string_view text) {
  // Only our own page may call: anything else showing in the view (it
  // should never get there) is ignored.
  if (!is_own_origin(transport_.page_uri())) return;

  // The call is parsed once, into the reader's buffers; the args the
  // command reads are there, and so is the pasted token of a save_token
  // call, until the reader is wiped on the way out.
  struct WipeOnExit {
    BridgeReader& reader;
    ~WipeOnExit() { reader.wipe(); }
  } wipe_on_exit{reader_};
  std::optional<BridgeMessage> message = reader_.read(text);
  // An id that cannot go back as text names no call the page could settle.
  if (!message || !travels_as_text(message->id)) return;
  if (!message->command) {
    return settle(message->id, 0, {false, std::string(kBadCallMessage)});
  }

  std::weak_ptr<PageBridge*> alive = alive_;
  invoke_(*message->command, message->args,
          [alive, id = message->id, held = message->held](CommandOutcome outcome) {
            auto bridge = alive.lock();
            if (bridge && *bridge) (*bridge)->settle(id, held, std::move(outcome));
          });
}

void PageBridge::settle(const std::string& id, std::uint64_t held, CommandOutcome outcome) {
  bool ok = outcome.ok;
  std::string payload = std::move(outcome.value);
  if (!travels_as_text(payload)) {
    ok = false;
    payload = std::string(kUnreadableReplyMessage);
  }
  const bool large = ok && payload.size() >= kKeepReplyFrom;
  std::string_view verdict = ok ? "resolve" : "reject";
  std::string generation;
  if (large && outcome.generation != 0) {
    if (outcome.generation == held) {
      // The page has this very text already: it parses its own copy.
      verdict = "again";
      payload.clear();
    } else {
      generation = std::to_string(outcome.generation);
    }
  }
  std::vector<PageArg> args;
  args.reserve(4);
  args.push_back({"id", id});
  args.push_back({"outcome", std::string(verdict)});
  args.push_back({"payload", std::move(payload)});
  args.push_back({"generation", std::move(generation)});
  transport_.call_page(kSettleFunction, std::move(args));
  if (large && after_large_reply_) after_large_reply_();
}

void PageBridge::emit(std::string_view event, std::string_view json_payload) {
  // Never the case for the backend's own JSON; an event that cannot travel
  // as text has no reader.
  if (!travels_as_text(event) || !travels_as_text(json_payload)) return;
  std::vector<PageArg> args;
  args.reserve(2);
  args.push_back({"event", std::string(event)});
  args.push_back({"payload", std::string(json_payload)});
  transport_.call_page(kDispatchFunction, std::move(args));
}

}  // namespace ludrix
