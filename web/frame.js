/* The page's one way of waiting for the next frame, as the page global
 * LuFrame. A plain script defined once per document: the shell places it
 * ahead of its bridge (which prepares replies between frames), and the page
 * loads it first of its own scripts, where it finds it already there. */
var LuFrame =
  (typeof window !== "undefined" && window.LuFrame) ||
  (function () {
    "use strict";

    // How long a shown window may go without drawing before "soon" stops
    // waiting for the frame (a frame that never comes: a window the
    // compositor does not draw).
    var FRAME_GRACE_MS = 500;
    var MODES = ["soon", "wait", "drop"];

    function framesDrawn() {
      return typeof requestAnimationFrame === "function";
    }

    function hidden() {
      return typeof document !== "undefined" && document.visibilityState === "hidden";
    }

    // Runs fn once, in a task of its own after the next frame has been drawn
    // (the frame callback, then the task after it: style, layout and paint
    // are done by then). A hidden window draws no frame; `whenHidden` says
    // what happens when none is coming at the time of the call:
    //   "soon": fn runs in a task of its own now (and a shown window that
    //           draws nothing within FRAME_GRACE_MS runs it then);
    //   "wait": fn waits for the frame, however long the window stays hidden;
    //   "drop": fn is not run at all.
    // Where nothing draws frames at all, "wait" and "drop" never run fn.
    function afterNextFrame(fn, whenHidden) {
      if (typeof fn !== "function") throw new TypeError("afterNextFrame: fn is not a function");
      // A misspelt mode would otherwise quietly act as "drop".
      if (MODES.indexOf(whenHidden) < 0) {
        throw new TypeError("afterNextFrame: whenHidden is one of " + MODES.join(", "));
      }
      var done = false;
      var grace = null;
      var frame = null;
      function run() {
        if (done) return;
        done = true;
        // The grace timer has nothing left to do once fn has run, nor has a
        // frame request that the grace outran: a window the compositor does
        // not draw (covered, on Wayland) may never answer it, and while it
        // waits it would hold fn and all fn holds (a reply, a snapshot's
        // series) read after read.
        if (grace !== null) clearTimeout(grace);
        if (frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
        var once = fn;
        fn = null;
        once();
      }
      if (framesDrawn() && (whenHidden === "wait" || !hidden())) {
        frame = requestAnimationFrame(function () {
          frame = null;
          setTimeout(run, 0);
        });
        if (whenHidden === "soon") grace = setTimeout(run, FRAME_GRACE_MS);
      } else if (whenHidden === "soon") {
        setTimeout(run, 0);
      }
    }

    return Object.freeze({ afterNextFrame: afterNextFrame });
  })();
