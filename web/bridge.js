/* The page's bridge to the backend: the global `trayBridge` with
 * invoke(command, args) and listen(event, handler), over the shell's script
 * message handler. The shell places this script (after frame.js) ahead of
 * the page's own; the page never loads it. Results and events arrive as
 * arguments of the two entry points the backend calls, never as script
 * text. The page sees only `trayBridge` (frozen); the entry points are
 * non-enumerable and fixed. */
(function () {
  "use strict";
  // Names the backend spells too (config/app_config.h; the page tests hold
  // the two together): its message handler, the two entry points it calls
  // and the text for a reply that cannot be read.
  var HANDLER = "ludrixBridge";
  var SETTLE = "__ludrixSettle";
  var DISPATCH = "__ludrixDispatch";
  var UNREADABLE = "The reply could not be read.";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[HANDLER];
  if (!channel || window.trayBridge) return;
  var post = channel.postMessage.bind(channel);
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  var SEND_FAILED = "The request could not be sent.";

  // The last large reply the backend gave a generation, {generation, text,
  // spare}. Each call names the generation it holds, and a reply of that
  // very generation (going back to all apps answers with the snapshot the
  // page already had) comes back as "again" instead of crossing over a
  // second time. Every call still resolves with a value of its own: while a
  // smaller reply is showing (one app), the kept text is parsed once more
  // after the next frame into a spare that the next "again" takes, so the
  // way back to all apps does not wait for megabytes of JSON.parse, and
  // nobody else ever holds the spare.
  var kept = null;

  // A hidden page draws no frame: it holds no spare (a hidden window may
  // stay hidden for weeks), parses on demand, and prepares the spare again
  // once shown.
  function prepareSpare(held) {
    if (held.spare !== undefined || held.preparing || hidden()) return;
    held.preparing = true;
    // After the frame that draws the reply that asked for it: queued behind
    // whatever the page's own handlers of that reply wait for.
    setTimeout(function () {
      LuFrame.afterNextFrame(function () {
        held.preparing = false;
        if (kept !== held || held.spare !== undefined || hidden()) return;
        try { held.spare = JSON.parse(held.text); } catch (e) {}
      }, "soon");
    }, 0);
  }

  function hidden() { return document.visibilityState === "hidden"; }

  function takeSpare(held) {
    var value = held.spare;
    held.spare = undefined;
    return value;
  }

  var narrowShowing = false;
  document.addEventListener("visibilitychange", function () {
    if (!kept) return;
    if (hidden()) kept.spare = undefined;
    else if (narrowShowing) prepareSpare(kept);
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = String(nextId++);
      var call = { id: id, cmd: String(command), args: args === undefined ? {} : args };
      if (kept) call.held = kept.generation;
      var message;
      try {
        message = JSON.stringify(call);
      } catch (e) {
        reject(SEND_FAILED);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject, kept: kept });
      try {
        post(message);
      } catch (e) {
        pending.delete(id);
        reject(SEND_FAILED);
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    var name = String(event);
    var set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(handler);
    return function unlisten() { set.delete(handler); };
  }

  // User Timing marks of a reply's arrival and decoding, one entry per name
  // (the page adds its own around them).
  var perf = window.performance && typeof performance.mark === "function" ? performance : null;
  function mark(name) {
    if (perf) { perf.clearMarks(name); perf.mark(name); }
  }

  // outcome: "resolve" (payload is the JSON result), "reject" (payload is
  // the message) or "again" (the text of the generation the call held).
  // generation: non-empty for a large reply to keep for the next calls.
  function settle(id, outcome, payload, generation) {
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    var text = payload;
    var value;
    if (outcome === "again" && entry.kept) {
      text = entry.kept.text;
      value = takeSpare(entry.kept);
    } else if (outcome !== "resolve") {
      entry.reject(outcome === "again" ? UNREADABLE : payload);
      return;
    }
    mark("ludrix:reply");
    if (value === undefined) {
      try { value = JSON.parse(text); } catch (e) { entry.reject(UNREADABLE); return; }
    }
    mark("ludrix:parsed");
    var keepAs = outcome === "resolve" && generation ? Number(generation) : 0;
    if (keepAs > 0) kept = { generation: keepAs, text: text, spare: undefined, preparing: false };
    narrowShowing = !keepAs && outcome === "resolve";
    if (kept && narrowShowing) prepareSpare(kept);
    entry.resolve(value);
  }

  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    var value = null;
    try { value = JSON.parse(payload); } catch (e) {}
    set.forEach(function (handler) {
      try { handler({ event: event, payload: value }); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  function fixed(value) { return { value: value, enumerable: false, writable: false, configurable: false }; }
  Object.defineProperty(window, SETTLE, fixed(settle));
  Object.defineProperty(window, DISPATCH, fixed(dispatch));
  Object.defineProperty(window, "trayBridge", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: true, writable: false, configurable: false
  });
})();
