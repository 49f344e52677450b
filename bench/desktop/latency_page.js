/* The yardsticks' side of bench/desktop/latency.py: a fake trayBridge and a
 * driver, placed before the page's own scripts in a bare WebKitGTK window
 * and in headless Chromium. latency.py prepends
 *
 *   var BENCH = { full: "<snapshot JSON>", narrowed: { appId: "<JSON>" },
 *                 apps: [ids], runs: N, warmup: N, gapMs: N };
 *
 * The bridge answers load_snapshot and select_app from those texts, in a task
 * of its own and through JSON.parse, as the shell's bridge hands a reply over;
 * it sets the same "ludrix:reply" and "ludrix:parsed" marks. Once the page
 * has drawn its first dashboard the driver clicks Refresh, then an app chip
 * and "All apps" in turn, each `warmup + runs` times, and reads the page's
 * User Timing marks of every cycle. It reports "loaded" at the first drawn
 * dashboard, "phase {name}" as each group of cycles starts (and "end"), so
 * that latency.py can read the CPU time each group took, and "result {json}"
 * at the end: over the "bench" message handler in WebKit, by POST to
 * /_bench/... elsewhere. */
(function () {
  "use strict";
  var selected = null;

  function mark(name) {
    performance.clearMarks(name);
    performance.mark(name);
  }

  function reply(text) {
    return new Promise(function (resolve) {
      setTimeout(function () {
        mark("ludrix:reply");
        var value = JSON.parse(text);
        mark("ludrix:parsed");
        resolve(value);
      }, 0);
    });
  }

  function invoke(command, args) {
    if (command === "load_snapshot") {
      return reply(selected === null ? BENCH.full : BENCH.narrowed[selected]);
    }
    if (command === "select_app") {
      var id = args && typeof args.appId === "string" ? args.appId.trim() : "";
      selected = id === "" ? null : id;
      return reply(selected === null ? BENCH.full : BENCH.narrowed[selected]);
    }
    return Promise.reject("Not available here.");
  }

  Object.defineProperty(window, "trayBridge", {
    value: Object.freeze({ invoke: invoke, listen: function () { return function () {}; } }),
    enumerable: true, writable: false, configurable: false,
  });

  function send(kind, body) {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
    var text = body === undefined ? kind : kind + " " + JSON.stringify(body);
    if (h) { h.postMessage(text); return Promise.resolve(); }
    return fetch("/_bench/" + kind, { method: "POST", body: body === undefined ? "" : JSON.stringify(body) });
  }

  // Resolves with the time of the first mark `name` later than `after`; once
  // `wait` ms pass without it, rejects (or resolves with null when `orNull`).
  function markAfter(name, after, wait, orNull) {
    return new Promise(function (resolve, reject) {
      var done = false;
      var timer = setTimeout(function () {
        if (done) return;
        done = true;
        obs.disconnect();
        if (orNull) resolve(null); else reject("no " + name);
      }, wait);
      var obs = new PerformanceObserver(function (list) {
        list.getEntries().forEach(function (e) {
          if (!done && e.name === name && e.startTime >= after) {
            done = true;
            clearTimeout(timer);
            obs.disconnect();
            resolve(e.startTime);
          }
        });
      });
      obs.observe({ entryTypes: ["mark"] });
    });
  }

  function last(name) {
    var list = performance.getEntriesByName("ludrix:" + name, "mark");
    return list.length ? list[list.length - 1].startTime : null;
  }

  function pause(ms) {
    return new Promise(function (r) { setTimeout(r, ms); });
  }

  // One click and the frame that shows its result, and with `rest` the cards
  // filled in below the first screenful after it; times relative to the click.
  function cycle(target, rest) {
    var t0 = performance.now();
    var wait = markAfter("ludrix:drawn", t0, 30000, false);
    var filled = rest ? markAfter("ludrix:filled", t0, 2000, true) : Promise.resolve(null);
    target.click();
    return Promise.all([wait, filled]).then(function (times) {
      var out = { drawn: times[0] - t0, filled: times[1] === null ? null : times[1] - t0 };
      ["call", "reply", "parsed", "rendered"].forEach(function (n) {
        var t = last(n);
        out[n] = t === null || t < t0 ? null : t - t0;
      });
      return out;
    });
  }

  function chip(id) {
    return document.querySelector('#app-strip button[data-app="' + id + '"]');
  }

  async function run() {
    var cases = { refresh: [], all: [], one: [] };
    var n = BENCH.warmup + BENCH.runs;
    await send("phase", { name: "refresh" });
    for (var i = 0; i < n; i++) {
      var r = await cycle(document.getElementById("refresh"), true);
      if (i >= BENCH.warmup) cases.refresh.push(r);
      await pause(BENCH.gapMs);
    }
    await send("phase", { name: "chips" });
    for (var k = 0; k < n; k++) {
      var one = await cycle(chip(BENCH.apps[k % BENCH.apps.length]), false);
      await pause(BENCH.gapMs);
      var all = await cycle(chip(""), true);
      await pause(BENCH.gapMs);
      if (k >= BENCH.warmup) { cases.one.push(one); cases.all.push(all); }
    }
    await send("phase", { name: "end" });
    return cases;
  }

  var started = false;
  // The first dashboard the page draws starts the run.
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (e) {
      if (started || e.name !== "ludrix:drawn") return;
      var dash = document.getElementById("dashboard");
      if (!dash || dash.hidden || !document.querySelector("#metrics > *")) return;
      started = true;
      send("loaded");
      if (!BENCH.runs) return;
      setTimeout(function () {
        run().then(function (cases) { send("result", cases); },
                   function (err) { send("result", { error: String(err) }); });
      }, BENCH.settleMs || 1000);
    });
  }).observe({ entryTypes: ["mark"] });
})();
