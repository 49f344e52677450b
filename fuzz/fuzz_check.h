// What every fuzz target shares: a property check that stops the run (so
// libFuzzer keeps the input as a crash), a JSON validity test by a reader
// other than the writer under test, and a service address where nothing
// answers.
#pragma once

#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ludrix::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s\n  at %s:%d\n", what, file, line);
  std::abort();
}

}  // namespace ludrix::fuzz

// An expression, so that `return FUZZ_CHECK(...);` ends a void function.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::ludrix::fuzz::fail(#cond, __FILE__, __LINE__))

// The start of a target that reads the service: every read goes to loopback
// port 1, where nothing listens, so the real client is tried and never
// reaches anything.
#define FUZZ_SEND_READS_NOWHERE()                            \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {       \
    setenv("LUDRIX_TRAY_BASE_URL", "http://127.0.0.1:1", 1); \
    return 0;                                                \
  }

namespace ludrix::fuzz {

// The document simdjson read from `text`, or nothing when the text is not
// one complete, valid JSON value (syntax, UTF-8, nothing after it).
class JsonReader {
 public:
  bool read(std::string_view text, simdjson::dom::element& out) {
    return !parser_.parse(text.data(), text.size()).get(out);
  }
  bool valid(std::string_view text) {
    simdjson::dom::element ignored;
    return read(text, ignored);
  }

 private:
  simdjson::dom::parser parser_;
};

}  // namespace ludrix::fuzz
