// LUDRIX_TRAY_TEST_TIMING: a document-start script that posts the page's
// User Timing marks named "ludrix:*", each as "NAME EPOCH_MS" (the wall
// clock), to the hook's message handler "ludrixTiming" (page_timing.cpp),
// which prints them. The console does not reach standard output from an
// ephemeral context's web process.
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ludrixTiming;
  if (!channel || typeof PerformanceObserver !== "function") return;
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (e) {
      if (e.name.indexOf("ludrix:") === 0)
        channel.postMessage(e.name + " " + (performance.timeOrigin + e.startTime).toFixed(3));
    });
  }).observe({ entryTypes: ["mark"] });
})();
