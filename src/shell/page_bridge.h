// The page's bridge, backend side: the calls the page's trayBridge.invoke()
// posts, their answers and the events sent to its listeners, over a
// transport each desktop backend supplies (a web view's script message
// handler and its call of a page function). The page side is web/bridge.js.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/commands.h"

namespace ludrix {

// One argument of a page function, by name; always text (some web views
// refuse other types). A reply is a whole snapshot: move it in.
struct PageArg {
  std::string_view name;
  std::string value;
};

class PageTransport {
 public:
  virtual ~PageTransport() = default;
  // Calls `function`, one the page's bridge script defines, with these
  // arguments. A call the page cannot take (it is gone, or navigating) is
  // dropped. Event-loop thread only.
  virtual void call_page(std::string_view function, std::vector<PageArg> args) = 0;
  // The address of the document the view shows now; empty when none.
  virtual std::string page_uri() const = 0;
  // Where the texts the page posts go, on the event-loop thread; none set
  // drops them. The transport wipes its copy of a text once the receiver
  // returns (a call may carry the pasted token).
  virtual void set_receiver(std::function<void(std::string_view text)> receiver) = 0;
};

}  // namespace ludrix
