// Returns the heap's freed pages to the system once the app has been quiet
// for a moment after a large reply.
#pragma once

namespace ludrix::platform {

// Once a large reply has been handed over, the read that made it has freed
// its megabytes (the response bodies, the parsed document, the written
// text), mostly in the worker threads' malloc arenas, which keep freed pages
// for good. They go back to the system after a quiet second: trimming
// between the reads of a burst (a user clicking around) would only make the
// next read fault the same pages in again. Event-loop thread only; a trim
// still waiting goes with its owner.
class QuietHeapTrim {
 public:
  QuietHeapTrim() = default;
  ~QuietHeapTrim();
  QuietHeapTrim(const QuietHeapTrim&) = delete;
  QuietHeapTrim& operator=(const QuietHeapTrim&) = delete;

  // (Re)starts the quiet wait; the trim runs once it ends.
  void after_large_reply();

 private:
  static int run(void* self);
  unsigned source_ = 0;
};

}  // namespace ludrix::platform
