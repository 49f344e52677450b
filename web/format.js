/* Presentation rules: how every number, change, flag count, served window,
 * app name, read age and digest line reads in the popover. Pure: no
 * document, no bridge; takes plain values, returns strings or small records,
 * never edits its input. Reads the catalog global at each lookup so a page
 * without it still works. Published as the page global LuFormat. */
var LuFormat = (function () {
  "use strict";

  var GROUP_ORDER = ["revenue", "growth", "usage", "marketplace", "health"];
  var BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"];
  var DAY_MS = 86400000;
  var DASH = "\u2013";
  var hasOwn = Object.prototype.hasOwnProperty;
  // One collator for the user's locale: case-blind alphabetical order, and
  // much cheaper than localeCompare per comparison.
  var collator = new Intl.Collator();

  function isFiniteNumber(v) {
    return typeof v === "number" && isFinite(v);
  }

  // toFixed rounds the exact binary value with halves away from zero (it
  // works on the magnitude, ties taking the larger), which is our rule; it
  // only falls back to exponent form from 1e21 on. Doubles that large are
  // whole numbers, so their exact digits come from BigInt.
  function fixed(v, digits) {
    if (Math.abs(v) < 1e21) return v.toFixed(digits);
    var whole = (v < 0 ? "-" : "") + BigInt(Math.abs(v)).toString();
    return digits > 0 ? whole + "." + "0".repeat(digits) : whole;
  }

  // At most k fraction digits: fixed k, then drop trailing zeros and a bare point.
  function atMost(v, digits) {
    var s = fixed(v, digits);
    if (s.indexOf(".") < 0) return s;
    return s.replace(/0+$/, "").replace(/\.$/, "");
  }

  // en-US grouping of an already rounded decimal text.
  function grouped(text) {
    var sign = text.charAt(0) === "-" ? "-" : "";
    var body = sign ? text.slice(1) : text;
    var dot = body.indexOf(".");
    var whole = dot < 0 ? body : body.slice(0, dot);
    var frac = dot < 0 ? "" : body.slice(dot);
    return sign + whole.replace(/\B(?=(\d{3})+$)/g, ",") + frac;
  }

  function catalog() {
    var c = typeof LUDRIX_CATALOG !== "undefined" ? LUDRIX_CATALOG : null;
    return c && typeof c === "object" ? c : {};
  }

  function metricDef(id) {
    var cat = catalog();
    // Own entries only: an id such as "constructor" must not find Object's.
    if (typeof id === "string" && hasOwn.call(cat, id)) return cat[id];
    var text = String(id);
    var last = text.split(".").pop();
    if (last === "") last = text;
    last = last.replace(/_/g, " ");
    if (/^[A-Za-z]/.test(last)) last = last.charAt(0).toUpperCase() + last.slice(1);
    return { label: last, format: "count", direction: "neutral", group: "other" };
  }

  // Keeps a tile's value short: large counts step to k, M and B.
  function compactCount(v) {
    var m = Math.abs(v);
    if (m >= 1e9) return fixed(v / 1e9, 1) + "B";
    if (m >= 1e6) return fixed(v / 1e6, 1) + "M";
    if (m >= 1e4) return fixed(v / 1e3, 1) + "k";
    return grouped(atMost(v, 1));
  }

  function formatBytes(v) {
    var unit = 0;
    while (Math.abs(v) >= 1024 && unit < BYTE_UNITS.length - 1) {
      v /= 1024;
      unit += 1;
    }
    return fixed(v, unit === 0 ? 0 : 1) + BYTE_UNITS[unit];
  }

  function formatValue(id, value) {
    if (!isFiniteNumber(value)) return DASH;
    switch (metricDef(id).format) {
      case "usd":
        return "$" + grouped(atMost(value, 2));
      case "pct":
        return fixed(value * 100, 0) + "%";
      case "ms":
        // Math.round sends exact halves toward +infinity, as "ms" wants.
        return grouped(fixed(Math.round(value), 0)) + "ms";
      case "hours":
        return value < 0 ? "never" : fixed(value, 0) + "h";
      case "rating":
        return fixed(value, 2);
      case "bytes":
        return formatBytes(value);
      default:
        return compactCount(value);
    }
  }

  function usable(points) {
    var kept = [];
    if (Array.isArray(points)) {
      for (var i = 0; i < points.length; i++) {
        var p = points[i];
        if (p && typeof p === "object" && isFiniteNumber(p.value) && typeof p.date === "string") {
          kept.push(p);
        }
      }
    }
    // Series nearly always arrive in date order; skip the sort then.
    for (var k = 1; k < kept.length; k++) {
      if (kept[k - 1].date > kept[k].date) {
        // Array sort is stable, so equal dates keep their input order.
        return kept.sort(function (a, b) {
          return a.date < b.date ? -1 : a.date > b.date ? 1 : 0;
        });
      }
    }
    return kept;
  }

  function change(id, points) {
    var pts = usable(points);
    if (pts.length < 2) return null;
    var prev = pts[pts.length - 2].value;
    var last = pts[pts.length - 1].value;
    if (prev === 0) {
      return last === 0 ? { pct: 0, text: "flat", tone: "neutral" } : null;
    }
    var pct = ((last - prev) / Math.abs(prev)) * 100;
    // Readings near the ends of the double range can overflow; no percentage then.
    if (!isFinite(pct)) return null;
    var mag = Math.abs(pct);
    if (mag < 0.5) return { pct: pct, text: "flat", tone: "neutral" };
    var up = pct > 0;
    var direction = metricDef(id).direction;
    var tone;
    if (direction === "neutral") tone = "neutral";
    else if (direction === "down-good") tone = up ? "bad" : "good";
    else tone = up ? "good" : "bad";
    var text = (up ? "\u25B2" : "\u25BC") + " " + fixed(mag, mag < 10 ? 1 : 0) + "%";
    return { pct: pct, text: text, tone: tone };
  }

  function groupRank(group) {
    var i = GROUP_ORDER.indexOf(group);
    return i < 0 ? GROUP_ORDER.length : i;
  }

  function orderMetrics(ids) {
    var list = Array.isArray(ids) ? ids : [];
    var keyed = list.map(function (id) {
      var def = metricDef(id);
      return { id: id, rank: groupRank(def.group), label: String(def.label) };
    });
    keyed.sort(function (a, b) {
      return a.rank - b.rank || collator.compare(a.label, b.label);
    });
    return keyed.map(function (k) {
      return k.id;
    });
  }

  function flagSeverity(flags) {
    if (!Array.isArray(flags)) return "unknown";
    for (var i = 0; i < flags.length; i++) {
      if (flags[i] && flags[i].level === "red") return "red";
    }
    return flags.length > 0 ? "yellow" : "none";
  }

  function utcMidnight(date) {
    if (typeof date !== "string" || date === "") return NaN;
    return Date.parse(date + "T00:00:00Z");
  }

  function windowNote(from, to, requestedDays) {
    var start = utcMidnight(from);
    var end = utcMidnight(to);
    if (!isFinite(start) || !isFinite(end)) return "";
    var served = Math.round((end - start) / DAY_MS) + 1;
    if (isFiniteNumber(requestedDays) && requestedDays !== 0 && served < requestedDays - 1) {
      return "Showing " + served + " of " + requestedDays + " days on your plan";
    }
    return "Last " + served + " days";
  }

  // What the page calls an app: its name when it has one, else its id, as
  // text ("" for a record with neither). Names are written by workspace
  // members and both come from the service, so either may be of any type.
  function appName(app) {
    var a = app !== null && typeof app === "object" ? app : {};
    if (typeof a.name === "string" && a.name !== "") return a.name;
    return a.id === null || a.id === undefined ? "" : String(a.id);
  }

  // An app id's name by the given app list (a snapshot's `apps`, which may
  // be missing); an id the list does not hold is called by itself.
  function appNamer(apps) {
    var names = Object.create(null);
    (Array.isArray(apps) ? apps : []).forEach(function (a) {
      if (a && typeof a === "object" && a.id !== undefined && a.id !== null) names[a.id] = appName(a);
    });
    return function (id) {
      return id in names ? names[id] : appName({ id: id });
    };
  }

  // Age of a read as a short phrase; a read time in the future reads "just now".
  function fmtAge(ms) {
    if (!isFiniteNumber(ms) || ms < 0) return "just now";
    var s = Math.floor(ms / 1000);
    if (s < 45) return "just now";
    var m = Math.floor(s / 60);
    if (m < 60) return m + "m ago";
    var h = Math.floor(m / 60);
    if (h < 24) return h + "h ago";
    return Math.floor(h / 24) + "d ago";
  }

  // A mover line needs a name and a number to print; entries without them
  // are skipped and leave their slot to the next one.
  function usableMover(m) {
    return (
      m !== null &&
      typeof m === "object" &&
      typeof m.appName === "string" &&
      m.appName !== "" &&
      typeof m.metric === "string" &&
      m.metric !== "" &&
      isFiniteNumber(m.d1_pct)
    );
  }

  // nameOf: an app id's name (appNamer's); without it, apps read as their ids.
  function digestLines(payload, nameOf) {
    if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return [];
    if (typeof nameOf !== "function") nameOf = appNamer(null);
    var lines = [];

    var flags = Array.isArray(payload.flags) ? payload.flags : [];
    var open = flags.filter(function (f) {
      return f !== null && typeof f === "object" && f.snoozed !== true;
    });
    open.slice(0, 4).forEach(function (f) {
      var name = nameOf(f.appId);
      var what = typeof f.message === "string" && f.message !== "" ? f.message : f.rule;
      lines.push({
        tone: f.level === "red" ? "bad" : "warn",
        text: (name == null ? "" : String(name)) + ": " + (what == null ? "" : String(what)),
      });
    });
    if (open.length === 0) {
      lines.push({ tone: "good", text: "All green. Nothing needed your attention." });
    }

    var movers = Array.isArray(payload.movers) ? payload.movers.filter(usableMover) : [];
    movers.slice(0, 3).forEach(function (m) {
      var sign = m.d1_pct >= 0 ? "+" : "";
      lines.push({
        tone: "neutral",
        text:
          m.appName + " " + metricDef(m.metric).label + ": " +
          formatValue(m.metric, m.from) + " \u2192 " + formatValue(m.metric, m.to) +
          " (" + sign + fixed(m.d1_pct, 0) + "%)",
      });
    });

    var revenue = payload.revenue;
    if (revenue !== null && typeof revenue === "object" && isFiniteNumber(revenue.total_mrr_usd)) {
      lines.push({
        tone: "neutral",
        text: "Portfolio MRR $" + grouped(atMost(revenue.total_mrr_usd, 0)),
      });
    }
    return lines.slice(0, 8);
  }

  return Object.freeze({
    appName: appName,
    appNamer: appNamer,
    fmtAge: fmtAge,
    metricDef: metricDef,
    formatValue: formatValue,
    change: change,
    usable: usable,
    orderMetrics: orderMetrics,
    flagSeverity: flagSeverity,
    windowNote: windowNote,
    digestLines: digestLines,
  });
})();
