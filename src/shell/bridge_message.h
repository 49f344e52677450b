// A call from the page as the bridge receives it: the text the page's
// invoke() posts, {"id": …, "cmd": …, "args": …, "held": …}. Read here, without the
// toolkit, so that every platform's bridge treats the page's text alike.
//
// The text is parsed once, into buffers the reader owns, and the commands
// read their arguments from that parse (CallArgs). save_token's arguments
// carry the pasted token, so the reader wipes every byte it wrote once the
// call has been handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ludrix {

// Containers a call may nest, the call's own object included. The page's
// calls nest two deep; a deeper one is answered as unreadable.
inline constexpr int kMaxBridgeDepth = 32;

// One member of a call's `args`, as the argument checks read it.
struct CallValue {
  enum class Kind { absent, null, boolean, number, text, array, object };
  Kind kind = Kind::absent;
  bool boolean = false;  // Kind::boolean
  // Kind::text: the unescaped text, inside the reader's buffers. Valid until
  // the reader reads its next call or is wiped; it may be the pasted token,
  // so whatever keeps it copies it into a SecretString.
  std::string_view text;
};

class BridgeReader;

// The `args` of a call, read member by member where the call was parsed.
// Valid as long as the CallValue texts it gives; afterwards every member
// reads as absent.
class CallArgs {
 public:
  // An object, or none at all: absent and null `args` read as an empty
  // object. Anything else (an array, a text, a number) is not one.
  bool is_object() const { return is_object_; }
  // The member of that name, the last one when the name repeats; absent
  // when there is none.
  CallValue operator[](std::string_view name) const;

 private:
  friend class BridgeReader;
  const BridgeReader* reader_ = nullptr;  // none: no members
  std::uint64_t read_ = 0;                // which of the reader's calls
  bool is_object_ = true;
};

struct BridgeMessage {
  // The page's id for the call; the reply settles the promise under it.
  std::string id;
  // The command name; absent when the call carries no text `cmd` or nests too
  // deep, which the bridge settles as a rejection of its own.
  std::optional<std::string> command;
  CallArgs args;
  // The generation of the large reply the page holds (a whole-number
  // `held`), 0 when it holds none or the member is not such a number.
  std::uint64_t held = 0;
};

// Reads the page's calls, one at a time, on the event-loop thread. Its
// buffers are kept from one call to the next (up to kKeptBufferBytes; a
// larger call's are given back), always wiped in between.
class BridgeReader {
 public:
  // Calls up to this size leave their (wiped) buffers for the next one.
  static constexpr std::size_t kKeptBufferBytes = 64 * 1024;

  BridgeReader();
  ~BridgeReader();  // wipes
  BridgeReader(const BridgeReader&) = delete;
  BridgeReader& operator=(const BridgeReader&) = delete;

  // Nothing when the text is to be dropped unanswered: it is not JSON, not
  // an object, or has no text `id` to answer under. The message's args are
  // read from this reader until its next read or wipe().
  std::optional<BridgeMessage> read(std::string_view text);

  // Zeroes every byte the last read wrote: its padded copy of the text and
  // the unescaped strings (the pasted token among them). The args it gave
  // read as empty from then on.
  void wipe() noexcept;

  // The memory a read writes a call into, whole: the padded copy of the text
  // and the unescaped strings. For the tests that look for a token left behind.
  std::vector<std::span<const std::byte>> buffers() const;

 private:
  friend class CallArgs;
  struct Parse;
  std::unique_ptr<Parse> parse_;
};

}  // namespace ludrix
