/* The popover's drawing: which panel shows, and the dashboard redrawn whole
 * from each snapshot. Every text from a snapshot goes through esc() or
 * textContent: flag messages and app names are written by workspace members.
 * Looks up the page's elements once and publishes them with its drawing as
 * the page global LuRender; app.js decides when to draw. */
var LuRender = (function () {
  "use strict";

  // Values of the service deployment the page shows; it reads them from here only.
  var CONFIG = Object.freeze({
    webAppHost: "ludrix.app",
    readTokenPrefix: "lud_r_",
  });

  var MAX_FLAG_ROWS = 6;
  var TILES_SINGLE = 8;
  var TILES_PER_APP = 4;
  var SPARK_W = 100;
  var SPARK_H = 18;
  var SVG_NS = "http://www.w3.org/2000/svg";

  var F = LuFormat;

  function $(id) {
    return document.getElementById(id);
  }

  // User Timing marks around each snapshot the page takes in: "call" when
  // the controller asks the backend, "rendered" when the script has redrawn
  // the dashboard, "drawn" once the frame after that has run (style, layout
  // and paint included), "filled" when the cards below the first screenful
  // are in. The bridge adds "reply" and "parsed". Each name keeps only its
  // latest entry, so the timeline never grows; a profiler, or the desktop
  // benchmark through a PerformanceObserver, reads them as they come.
  var perf =
    typeof performance !== "undefined" && typeof performance.mark === "function" ? performance : null;
  function mark(name) {
    if (!perf) return;
    perf.clearMarks(name);
    perf.mark(name);
  }
  // One wait for the next frame at a time: renders that land before it
  // share it. While the window is hidden no frame runs, and the mark waits.
  var frameAwaited = false;
  function markDrawn() {
    if (frameAwaited) return;
    frameAwaited = true;
    LuFrame.afterNextFrame(function () {
      frameAwaited = false;
      mark("ludrix:drawn");
    }, "wait");
  }

  // Every element the page's scripts touch, looked up once.
  var el = Object.freeze({
    loading: $("loading"),
    auth: $("auth"),
    locked: $("locked"),
    dashboard: $("dashboard"),
    refresh: $("refresh"),
    authReason: $("auth-reason"),
    token: $("token"),
    authError: $("auth-error"),
    saveToken: $("save-token"),
    status: $("status"),
    appStrip: $("app-strip"),
    appStripNote: $("app-strip-note"),
    flagCount: $("flag-count"),
    flags: $("flags"),
    windowNote: $("window-note"),
    metrics: $("metrics"),
    digestDate: $("digest-date"),
    digest: $("digest"),
    freshness: $("freshness"),
    signOut: $("sign-out"),
  });

  var ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  function esc(value) {
    if (value === null || value === undefined) return "";
    return String(value).replace(/[&<>"']/g, function (c) {
      return ESCAPES[c];
    });
  }

  function errorText(err) {
    if (typeof err === "string") return err;
    if (err && typeof err.message === "string") return err.message;
    return String(err);
  }

  // ---- dashboard -------------------------------------------------------

  function renderStatus(snap) {
    if (!snap.error) {
      el.status.hidden = true;
      el.status.className = "status";
      el.status.textContent = "";
      return;
    }
    el.status.className = snap.stale === true ? "status status--stale" : "status status--error";
    el.status.textContent =
      snap.error_message === null || snap.error_message === undefined
        ? "Something went wrong."
        : snap.error_message;
    el.status.hidden = false;
  }

  function renderApps(snap) {
    el.appStripNote.hidden = true;
    el.appStripNote.textContent = "";
    var apps = snap.apps;
    if (!Array.isArray(apps)) {
      el.appStrip.innerHTML = "";
      el.appStripNote.textContent = "App list unavailable; showing all apps.";
      el.appStripNote.hidden = false;
      return;
    }
    if (apps.length < 2) {
      // Nothing to switch between; the empty strip collapses.
      el.appStrip.innerHTML = "";
      return;
    }
    var selected = snap.selected_app;
    var all = selected === null || selected === undefined;
    var html = chip("", "All apps", all);
    apps.forEach(function (a) {
      var app = a && typeof a === "object" ? a : {};
      html += chip(app.id, F.appName(app), !all && selected === app.id);
    });
    el.appStrip.innerHTML = html;
  }

  function chip(id, label, pressed) {
    return (
      '<button type="button" class="chip" data-app="' + esc(id) + '" aria-pressed="' +
      (pressed ? "true" : "false") + '">' + esc(label) + "</button>"
    );
  }

  function renderFlags(flags, appCount, nameOf) {
    var badge = el.flagCount;
    if (!Array.isArray(flags)) {
      badge.textContent = "?";
      badge.className = "badge num";
      badge.title = "Flags could not be read";
      el.flags.innerHTML = '<li class="muted small">Flags unavailable right now.</li>';
      return;
    }
    var severity = F.flagSeverity(flags);
    badge.textContent = String(flags.length);
    badge.className =
      "badge num " +
      (severity === "red" ? "badge--alert" : severity === "yellow" ? "badge--warn" : "badge--ok");
    badge.title = flags.length > 0 ? flags.length + " open" : "Nothing flagged";
    if (flags.length === 0) {
      el.flags.innerHTML =
        '<li class="muted small">' +
        (appCount > 0 ? "Nothing flagged. Every app reads healthy." : "Nothing flagged.") +
        "</li>";
      return;
    }
    var html = "";
    flags.slice(0, MAX_FLAG_ROWS).forEach(function (f) {
      var flag = f && typeof f === "object" ? f : {};
      var red = flag.level === "red";
      var what = typeof flag.message === "string" && flag.message !== "" ? flag.message : flag.rule;
      var streak = flag.streakDays;
      html +=
        '<li class="flag ' + (red ? "flag--red" : "flag--yellow") + '">' +
        '<span class="flag-dot" aria-hidden="true"></span>' +
        '<div class="flag-body">' + esc(what) + "<br>" +
        '<span class="flag-meta"><span class="flag-level">' + (red ? "red" : "yellow") +
        "</span> · " + esc(nameOf(flag.appId)) +
        (typeof streak === "number" && isFinite(streak) && streak > 1 ? " · day " + esc(streak) : "") +
        "</span></div></li>";
    });
    el.flags.innerHTML = html;
  }

  // toFixed(2) without its cost: a full grid has some 14,000 coordinates,
  // nearly all between 0 and 100, so their texts are kept by hundredths.
  // Scaling by 100 rounds the same way as toFixed except right next to a
  // half, where toFixed's exact decimal rounding decides.
  var hundredths = [];
  function fixed2(x) {
    if (!(x >= 0 && x <= 100)) return x.toFixed(2);
    var n = x * 100;
    var whole = Math.floor(n);
    var part = n - whole;
    if (part > 0.4999 && part < 0.5001) return x.toFixed(2);
    var r = part < 0.5 ? whole : whole + 1;
    var text = hundredths[r];
    if (text === undefined) {
      var cents = r % 100;
      text = hundredths[r] = (r - cents) / 100 + (cents < 10 ? ".0" : ".") + cents;
    }
    return text;
  }

  // A sparkline through the points, placed by elapsed date: the polyline's
  // points text and the end dot's centre, or null when fewer than two points
  // can be placed. times memoises date texts for one render: every series of
  // a workspace shares its days.
  function sparkPoints(pts, times) {
    var ts = [];
    var vs = [];
    var t0 = Infinity, t1 = -Infinity, lo = Infinity, hi = -Infinity;
    for (var i = 0; i < pts.length; i++) {
      var p = pts[i];
      var t = times.get(p.date);
      if (t === undefined) {
        t = Date.parse(p.date + "T00:00:00Z");
        times.set(p.date, t);
      }
      // A date that does not read as a calendar day has no place on the time axis.
      if (!isFinite(t)) continue;
      var v = p.value;
      ts.push(t);
      vs.push(v);
      if (t < t0) t0 = t;
      if (t > t1) t1 = t;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (ts.length < 2) return null;
    var tSpan = t1 - t0 || 1;
    var vSpan = hi - lo || 1;
    var text = "";
    var x, y;
    for (var k = 0; k < ts.length; k++) {
      x = fixed2(((ts[k] - t0) / tSpan) * SPARK_W);
      y = fixed2(SPARK_H - ((vs[k] - lo) / vSpan) * SPARK_H);
      text += (k > 0 ? " " : "") + x + "," + y;
    }
    return { points: text, cx: x, cy: y };
  }

  // Built as elements rather than markup: the HTML parser's foreign-content
  // path made up half the cost of drawing a full grid (and cloning a built
  // template costs more than building afresh).
  function sparkline(spark) {
    var svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("class", "spark-svg");
    svg.setAttribute("viewBox", "0 0 " + SPARK_W + " " + SPARK_H);
    svg.setAttribute("preserveAspectRatio", "none");
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("focusable", "false");
    var line = document.createElementNS(SVG_NS, "polyline");
    line.setAttribute("class", "spark-line");
    line.setAttribute("points", spark.points);
    line.setAttribute("vector-effect", "non-scaling-stroke");
    var dot = document.createElementNS(SVG_NS, "circle");
    dot.setAttribute("class", "spark-dot");
    dot.setAttribute("cx", spark.cx);
    dot.setAttribute("cy", spark.cy);
    dot.setAttribute("r", "2");
    dot.setAttribute("vector-effect", "non-scaling-stroke");
    svg.appendChild(line);
    svg.appendChild(dot);
    return svg;
  }

  // sparks collects the sparkline of every drawn foot, in document order.
  function tile(id, points, sparks, times) {
    var pts = F.usable(points);
    var def = F.metricDef(id);
    var last = pts.length > 0 ? pts[pts.length - 1] : null;
    var value = last ? F.formatValue(id, last.value) : "\u2013";
    var foot;
    if (pts.length < 2) {
      foot = '<span class="first-reading">First reading</span>';
    } else {
      var ch = F.change(id, pts);
      foot =
        '<span class="delta delta--' + (ch ? ch.tone : "neutral") + '">' +
        esc(ch ? ch.text : "") + "</span>" +
        '<span class="spark"></span>';
      sparks.push(sparkPoints(pts, times));
    }
    return (
      '<div class="tile" title="' + esc(def.label) + '">' +
      '<div class="tile-label">' + esc(def.label) + "</div>" +
      '<div class="tile-value">' + esc(value) + "</div>" +
      '<div class="tile-foot">' + foot + "</div></div>"
    );
  }

  // The cards of the first screenful are drawn with the rest of the
  // dashboard; the others follow once that frame is out, so a workspace of
  // twenty apps shows its top as soon as one of four would. A later render
  // drops a fill still pending, so every render still rewrites the grid
  // from its own snapshot alone.
  var FIRST_CARDS = 4;
  var metricsRender = 0;

  // The cards of the given apps, built off the page: one markup pass, then
  // the sparklines attached, so they land in a tree that nothing has to keep
  // up to date yet.
  function drawCards(appIds, series, single, nameOf, shared) {
    var html = "";
    var sparks = [];
    appIds.forEach(function (appId) {
      var rec = series[appId];
      // Apps of one workspace mostly carry the same metrics: order each set once.
      var keys = Object.keys(rec);
      var key = JSON.stringify(keys);
      var ids = shared.orders.get(key);
      if (ids === undefined) {
        ids = F.orderMetrics(keys);
        shared.orders.set(key, ids);
      }
      var shown = ids.slice(0, shared.limit);
      html += '<div class="app-group">';
      if (!single) html += '<h3 class="app-group-name">' + esc(nameOf(appId)) + "</h3>";
      html += '<div class="tiles">';
      shown.forEach(function (id) {
        html += tile(id, rec[id], sparks, shared.times);
      });
      html += "</div>";
      if (ids.length > shown.length) {
        html += '<p class="muted small more-metrics">+' + (ids.length - shown.length) + " more</p>";
      }
      html += "</div>";
    });
    var holder = document.createElement("div");
    holder.innerHTML = html;
    var boxes = holder.querySelectorAll(".spark");
    for (var i = 0; i < boxes.length; i++) {
      if (sparks[i]) boxes[i].appendChild(sparkline(sparks[i]));
    }
    var frag = document.createDocumentFragment();
    while (holder.firstChild) frag.appendChild(holder.firstChild);
    return frag;
  }

  function renderMetrics(snap, series, nameOf) {
    var render = ++metricsRender;
    var kept = Object.keys(series).filter(function (appId) {
      var rec = series[appId];
      return rec !== null && typeof rec === "object" && Object.keys(rec).length > 0;
    });
    if (kept.length === 0) {
      el.metrics.innerHTML =
        Array.isArray(snap.apps) && snap.apps.length === 0
          ? '<p class="empty"><strong>No apps yet.</strong> Add your first app at ' +
            esc(CONFIG.webAppHost) + "; it shows up here after the next sync.</p>"
          : '<p class="empty">No readings yet. Numbers appear after the first sync.</p>';
      return;
    }
    var single = kept.length === 1;
    var shared = { limit: single ? TILES_SINGLE : TILES_PER_APP, times: new Map(), orders: new Map() };
    el.metrics.textContent = "";
    el.metrics.appendChild(drawCards(kept.slice(0, FIRST_CARDS), series, single, nameOf, shared));
    var rest = kept.slice(FIRST_CARDS);
    if (rest.length === 0) return;
    // A hidden window draws no frame: the rest comes soon all the same.
    LuFrame.afterNextFrame(function () {
      if (render !== metricsRender) return;
      el.metrics.appendChild(drawCards(rest, series, single, nameOf, shared));
      mark("ludrix:filled");
    }, "soon");
  }

  function renderWindow(snap) {
    var m = snap.metrics;
    el.windowNote.textContent = F.windowNote(
      m ? m.from : undefined,
      m ? m.to : undefined,
      snap.requested_days
    );
  }

  function renderDigest(snap, nameOf) {
    var d = snap.digest;
    el.digestDate.textContent = d && d.date !== null && d.date !== undefined ? String(d.date) : "";
    var lines = F.digestLines(d ? d.payload : undefined, nameOf);
    if (lines.length === 0) {
      el.digest.innerHTML = '<li class="empty">Your first digest arrives after the next daily run.</li>';
      return;
    }
    el.digest.innerHTML = lines
      .map(function (l) {
        return (
          '<li><span class="dot dot--' + esc(l.tone) + '" aria-hidden="true"></span>' +
          "<span>" + esc(l.text) + "</span></li>"
        );
      })
      .join("");
  }

  function renderFreshness(snap) {
    var at = typeof snap.fetched_at_ms === "number" ? snap.fetched_at_ms : 0;
    var age = F.fmtAge(Date.now() - at);
    el.freshness.textContent = (snap.stale === true ? "Last reached " : "Updated ") + age;
  }

  function renderDashboard(snapshot) {
    var snap = snapshot && typeof snapshot === "object" ? snapshot : {};
    var nameOf = F.appNamer(snap.apps);
    var m = snap.metrics;
    var series = m && m.series && typeof m.series === "object" ? m.series : {};
    renderStatus(snap);
    renderApps(snap);
    renderFlags(snap.flags, Object.keys(series).length, nameOf);
    renderMetrics(snap, series, nameOf);
    renderWindow(snap);
    renderDigest(snap, nameOf);
    renderFreshness(snap);
  }

  // ---- panels ---------------------------------------------------------

  function show(view) {
    el.loading.hidden = view !== "loading";
    el.auth.hidden = view !== "auth";
    el.locked.hidden = view !== "locked";
    el.dashboard.hidden = view !== "dashboard";
  }

  function showAuth(reason) {
    if (reason === null || reason === undefined || reason === "") {
      el.authReason.textContent = "";
      el.authReason.hidden = true;
    } else {
      el.authReason.textContent = reason;
      el.authReason.hidden = false;
    }
    show("auth");
  }

  function showCallError(err) {
    el.status.className = "status status--error";
    el.status.textContent = errorText(err);
    el.status.hidden = false;
  }

  function drawDashboard(snap) {
    // The frame is awaited first, so "drawn" lands right after the frame that
    // shows the first screenful, ahead of the cards filled in below it.
    markDrawn();
    renderDashboard(snap);
    mark("ludrix:rendered");
  }

  // The connect panel's hints name this deployment's token prefix and page.
  function fillConnectPanel() {
    el.token.placeholder = CONFIG.readTokenPrefix + "\u2026";
    document.querySelectorAll('[data-fill="token-page"]').forEach(function (node) {
      node.textContent = CONFIG.webAppHost + "/settings/tokens";
    });
  }

  return Object.freeze({
    el: el,
    mark: mark,
    show: show,
    showAuth: showAuth,
    showCallError: showCallError,
    drawDashboard: drawDashboard,
    fillConnectPanel: fillConnectPanel,
    renderDashboard: renderDashboard,
    errorText: errorText,
    esc: esc,
  });
})();
