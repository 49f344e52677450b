// Admission of a pasted token: the input is the text as pasted.
//
// The refusals that need no network are the point: empty after trimming,
// the write-token prefix. What passes them is stored trimmed and proved with
// a full read, which here goes to http://127.0.0.1:1 where nothing listens:
// it ends offline at once and the token stays admitted.
//
// Properties, each a crash when broken:
//  - text that is only white space is refused with the paste message, and
//    the earlier token stays;
//  - a trimmed text that starts with the write prefix is refused as
//    write-capable before the keychain or the network is touched;
//  - anything else is stored exactly as trimmed and answered with the
//    validation read's snapshot (offline);
//  - "trimmed" is checked by a reading of its own: what was cut from each end
//    is whole white-space characters, and the kept text neither starts nor
//    ends with one.
// The bridge hands admission only JSON strings, so these run on valid UTF-8;
// other bytes still go through admission, unchecked, for crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_config.h"
#include "common/text.h"
#include "fuzz_check.h"
#include "read/token_admission.h"
#include "read/token_store.h"
#include "read/workspace.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

constexpr std::string_view kEarlierToken = "lud_r_earlier_token_still_here";

// Unicode White_Space, each in its one UTF-8 spelling.
constexpr std::string_view kSpaces[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool starts_with_space(std::string_view s) {
  for (auto space : kSpaces)
    if (s.starts_with(space)) return true;
  return false;
}

bool ends_with_space(std::string_view s) {
  for (auto space : kSpaces)
    if (s.ends_with(space)) return true;
  return false;
}

bool all_space(std::string_view s) {
  while (!s.empty()) {
    bool cut = false;
    for (auto space : kSpaces) {
      if (s.starts_with(space)) {
        s.remove_prefix(space.size());
        cut = true;
        break;
      }
    }
    if (!cut) return false;
  }
  return true;
}

// `kept` is `pasted` less white space at both ends, and no more can go.
void check_trimmed(std::string_view pasted, std::string_view kept) {
  const std::size_t at = pasted.find(kept);
  FUZZ_CHECK(at != std::string_view::npos);
  FUZZ_CHECK(all_space(pasted.substr(0, at)));
  FUZZ_CHECK(all_space(pasted.substr(at + kept.size())));
  FUZZ_CHECK(!starts_with_space(kept) && !ends_with_space(kept));
}

}  // namespace
}  // namespace ludrix

FUZZ_SEND_READS_NOWHERE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ludrix;
  const std::string_view pasted(reinterpret_cast<const char*>(data), size);
  const bool checked = is_valid_utf8(pasted);

  MemorySecretStore keychain;
  keychain.put(std::string(kEarlierToken));
  TokenStore tokens{keychain};
  SnapshotCache cache;
  ClientLimits limits;
  limits.on_socket_open = [](std::string_view peer) { FUZZ_CHECK(peer == "127.0.0.1"); };
  const ReadEnv env{tokens, cache, limits};

  auto outcome = admit_token(pasted, env);
  if (!checked) return 0;

  if (all_space(pasted)) {
    FUZZ_CHECK(std::get_if<std::string>(&outcome) &&
               std::get<std::string>(outcome) == kPasteTokenMessage);
    FUZZ_CHECK(keychain.raw() == std::string(kEarlierToken));
    FUZZ_CHECK(!cache.last.stamped());  // no read
    return 0;
  }
  if (auto* refusal = std::get_if<std::string>(&outcome)) {
    // The only other refusal that can happen here.
    FUZZ_CHECK(*refusal == kWriteTokenMessage);
    FUZZ_CHECK(keychain.raw() == std::string(kEarlierToken));
    FUZZ_CHECK(!cache.last.stamped());
    // The prefix is judged on the trimmed text: find where it starts.
    const std::size_t at = pasted.find(config::kWriteTokenPrefix);
    FUZZ_CHECK(at != std::string_view::npos && all_space(pasted.substr(0, at)));
    return 0;
  }
  const auto stored = keychain.raw();
  FUZZ_CHECK(stored.has_value() && !stored->empty());
  check_trimmed(pasted, *stored);
  FUZZ_CHECK(!stored->starts_with(config::kWriteTokenPrefix));
  const Snapshot& snapshot = std::get<Snapshot>(outcome);
  FUZZ_CHECK(snapshot.error == ErrorKind::offline);
  FUZZ_CHECK(cache.last.stamped().has_value());
  return 0;
}
