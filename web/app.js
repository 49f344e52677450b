/* The popover's controller. The backend does every read and hands over
 * finished snapshots through the shell's bridge; this script asks for them
 * (at start, every five minutes, on the tray's Refresh and on the page's
 * own button), sends the connect, app choice and sign-out commands, and has
 * render.js draw what comes back. */
(function () {
  "use strict";

  var REFRESH_EVERY_MS = 300000;
  // The one event the shell sends the page: the tray's Refresh (its payload
  // says {asked: true}) and a read after a wake (no payload). The backend
  // spells it too (config/app_config.h).
  var REFRESH_EVENT = "ludrix://refresh";

  var R = LuRender;
  var el = R.el;
  // Read once: the shell places it before any page script runs.
  var bridge = typeof trayBridge !== "undefined" ? trayBridge : null;

  // asked: the user asked for this read (a Refresh), so it may ask to unlock
  // the keyring again after they refused once; the first read, the timer's
  // and a wake's may not.
  function refresh(asked) {
    R.mark("ludrix:call");
    return bridge
      .invoke("load_snapshot", asked === true ? { asked: true } : {})
      .then(function (snap) {
        var error = snap && snap.error;
        if (error === "no_token") return R.showAuth(null);
        // The token is stored, only locked away: never the connect panel.
        // With last values they stay on the dashboard, marked stale.
        if (error === "keyring_locked" && snap.stale !== true) return R.show("locked");
        // A revoked or under-scoped token can only be fixed by pasting a new one.
        if (error === "unauthorized" || error === "forbidden") return R.showAuth(snap.error_message);
        R.show("dashboard");
        R.drawDashboard(snap);
      })
      .catch(R.showCallError);
  }

  function selectApp(appId) {
    R.mark("ludrix:call");
    return bridge
      .invoke("select_app", { appId: appId })
      .then(function (snap) {
        // Null: no read has finished yet, so read now.
        if (snap === null || snap === undefined) return refresh(false);
        R.drawDashboard(snap);
      })
      .catch(R.showCallError);
  }

  function connect() {
    if (el.saveToken.disabled) return Promise.resolve();
    el.authError.hidden = true;
    el.saveToken.disabled = true;
    el.saveToken.textContent = "Connecting\u2026";
    return bridge
      .invoke("save_token", { token: el.token.value })
      .then(
        function () {
          el.token.value = "";
          el.authReason.hidden = true;
          R.show("dashboard");
          // A fresh connect starts at all apps, answered from the read save_token made.
          selectApp(null);
        },
        function (err) {
          el.authError.textContent = R.errorText(err);
          el.authError.hidden = false;
        }
      )
      .then(function () {
        el.saveToken.disabled = false;
        el.saveToken.textContent = "Connect";
      });
  }

  function signOut() {
    return bridge.invoke("clear_token", {}).then(
      function () {
        R.showAuth(null);
      },
      // The token is still stored: stay on the dashboard and say why.
      R.showCallError
    );
  }

  function onStripClick(event) {
    var target = event.target;
    var chipEl = target && target.closest ? target.closest("[data-app]") : null;
    if (!chipEl || !el.appStrip.contains(chipEl)) return;
    var id = chipEl.getAttribute("data-app");
    selectApp(id === "" || id === null ? null : id);
  }

  function start() {
    R.fillConnectPanel();
    // Without the shell's bridge nothing can be read; the loading panel stays.
    if (!bridge) return;
    el.refresh.addEventListener("click", function () {
      refresh(true);
    });
    el.appStrip.addEventListener("click", onStripClick);
    el.saveToken.addEventListener("click", function () {
      connect();
    });
    el.signOut.addEventListener("click", function () {
      signOut();
    });
    el.token.addEventListener("keydown", function (event) {
      if (event.key === "Enter") {
        event.preventDefault();
        connect();
      }
    });
    bridge.listen(REFRESH_EVENT, function (event) {
      var payload = event && event.payload;
      refresh(!!payload && payload.asked === true);
    });
    refresh(false);
    setInterval(function () {
      refresh(false);
    }, REFRESH_EVERY_MS);
  }

  start();
})();
