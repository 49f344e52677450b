// Reading a call with simdjson's DOM parser into buffers of our own, so that
// each one can be wiped: the parser is handed a padded copy of the text
// that it reads in place (no copy of its own), and writes the unescaped
// strings into a string buffer this reader allocated and knows the size of.
// Nothing else the parser keeps holds text: its tape holds offsets,
// numbers and counts, its index positions.
#include "shell/bridge_message.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/secure_wipe.h"

namespace ludrix {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Spaces after the text. The parser reads the text's last block through a
// block-sized copy on its stack (64 or 128 bytes, by the machine); with
// these after it, that copy holds spaces only, never the text's end, where
// the token stands in a save_token call. JSON allows white space after the
// value, so the call reads the same.
constexpr std::size_t kTrailingSpaces = 256;

// Room for the unescaped strings of a text of `length` bytes. simdjson asks
// for 5/3 of the length plus its padding (each string costs at most five
// bytes more than it spans in the text, and copies run up to a padding's
// width past its end); twice the length leaves room to spare.
constexpr std::size_t string_bytes(std::size_t length) {
  return 2 * length + 2 * simdjson::SIMDJSON_PADDING;
}

// The parser's frames, gone by now, may have spilled parts of the text to
// the stack; this writes over the stack below the caller's frame.
[[gnu::noinline]] void scrub_stack() {
  char frames[16 * 1024];
  secure_wipe(frames, sizeof frames);
}

}  // namespace

struct BridgeReader::Parse {
  // Depth-limited: a deeper call fails with DEPTH_ERROR.
  simdjson::dom::parser parser;
  // The tape and the string buffer; the string buffer is ours (see reserve).
  simdjson::dom::document doc;
  std::unique_ptr<char[]> input;
  // The longest text (with its trailing spaces) the buffers take now.
  std::size_t capacity = 0;
  std::size_t string_size = 0;
  // What the last read wrote: of the input, and at most of the strings.
  std::size_t input_used = 0;
  std::size_t strings_used = 0;
  // The last call's args, when they are an object.
  std::optional<element> args;
  // Counts reads, so that args of an earlier call read as empty.
  std::uint64_t reads = 0;

  bool reserve(std::size_t length) {
    if (length <= capacity) return true;
    release();
    const std::size_t want = std::max<std::size_t>(length, 1024);
    input.reset(new (std::nothrow) char[want + simdjson::SIMDJSON_PADDING]);
    if (!input || parser.allocate(want, kMaxBridgeDepth) || doc.allocate(want)) {
      release();
      return false;
    }
    std::memset(input.get(), 0, want + simdjson::SIMDJSON_PADDING);
    // The document's own string buffer is replaced (empty still) by one
    // whose size this reader knows, to wipe it whole.
    string_size = string_bytes(want);
    doc.string_buf.reset(new (std::nothrow) std::uint8_t[string_size]);
    if (!doc.string_buf) {
      release();
      return false;
    }
    std::memset(doc.string_buf.get(), 0, string_size);
    capacity = want;
    return true;
  }

  void wipe() noexcept {
    if (input) secure_wipe(input.get(), input_used);
    if (doc.string_buf) secure_wipe(doc.string_buf.get(), strings_used);
    input_used = 0;
    strings_used = 0;
    args.reset();
    ++reads;
  }

  // Wiped first; a doc without buffers is allocated anew on the next read.
  void release() noexcept {
    wipe();
    input.reset();
    capacity = 0;
    string_size = 0;
    // Zero capacity frees the document's buffers and cannot fail.
    if (doc.allocate(0)) return;
  }
};

BridgeReader::BridgeReader() : parse_(std::make_unique<Parse>()) {}

BridgeReader::~BridgeReader() { parse_->release(); }

void BridgeReader::wipe() noexcept {
  parse_->wipe();
  if (parse_->capacity > kKeptBufferBytes) parse_->release();
}

std::vector<std::span<const std::byte>> BridgeReader::buffers() const {
  std::vector<std::span<const std::byte>> out;
  if (parse_->input)
    out.emplace_back(reinterpret_cast<const std::byte*>(parse_->input.get()),
                     parse_->capacity + simdjson::SIMDJSON_PADDING);
  if (parse_->doc.string_buf)
    out.emplace_back(reinterpret_cast<const std::byte*>(parse_->doc.string_buf.get()),
                     parse_->string_size);
  return out;
}

std::optional<BridgeMessage> BridgeReader::read(std::string_view text) {
  Parse& p = *parse_;
  p.wipe();
  // A leading byte-order mark is skipped, as the bridge has always done.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t length = text.size() + kTrailingSpaces;
  if (!p.reserve(length)) return std::nullopt;
  std::memcpy(p.input.get(), text.data(), text.size());
  std::memset(p.input.get() + text.size(), ' ', kTrailingSpaces);
  std::memset(p.input.get() + length, 0, simdjson::SIMDJSON_PADDING);
  p.input_used = length;
  p.strings_used = std::min(p.string_size, string_bytes(length));

  element root;
  auto error = p.parser.parse_into_document(p.doc, p.input.get(), length, false).get(root);
  // Too deep to take as a call, but still answered under its id: read again
  // without the limit (the parser does not recurse, so no depth is too much
  // for the stack) only to find the id.
  const bool too_deep = error == simdjson::DEPTH_ERROR;
  if (too_deep) {
    simdjson::dom::parser deep;
    error = deep.allocate(length, length / 2 + 2);
    if (!error) error = deep.parse_into_document(p.doc, p.input.get(), length, false).get(root);
  }
  scrub_stack();
  if (error || root.type() != element_type::OBJECT) return std::nullopt;

  // A member named twice counts with its last value.
  std::optional<element> id, cmd, args, held;
  const simdjson::dom::object call = root.get_object().value_unsafe();
  for (const auto [key, value] : call) {
    if (key == "id")
      id = value;
    else if (key == "cmd")
      cmd = value;
    else if (key == "args")
      args = value;
    else if (key == "held")
      held = value;
  }
  if (!id || id->type() != element_type::STRING) return std::nullopt;

  BridgeMessage out;
  out.id = std::string(id->get_string().value_unsafe());
  if (held && held->type() == element_type::UINT64) out.held = held->get_uint64().value_unsafe();
  if (held && held->type() == element_type::INT64 && held->get_int64().value_unsafe() > 0)
    out.held = static_cast<std::uint64_t>(held->get_int64().value_unsafe());
  if (too_deep || !cmd || cmd->type() != element_type::STRING) return out;
  out.command = std::string(cmd->get_string().value_unsafe());

  if (args && args->type() == element_type::OBJECT) {
    p.args = *args;
    out.args.reader_ = this;
    out.args.read_ = p.reads;
  } else if (args && args->type() != element_type::NULL_VALUE) {
    out.args.is_object_ = false;
  }
  return out;
}

CallValue CallArgs::operator[](std::string_view name) const {
  CallValue out;
  if (reader_ == nullptr) return out;
  const BridgeReader::Parse& p = *reader_->parse_;
  if (p.reads != read_ || !p.args) return out;
  const simdjson::dom::object members = p.args->get_object().value_unsafe();
  for (const auto [key, value] : members) {
    if (key != name) continue;
    out = CallValue{};
    switch (value.type()) {
      case element_type::NULL_VALUE:
        out.kind = CallValue::Kind::null;
        break;
      case element_type::BOOL:
        out.kind = CallValue::Kind::boolean;
        out.boolean = value.get_bool().value_unsafe();
        break;
      case element_type::INT64:
      case element_type::UINT64:
      case element_type::DOUBLE:
        out.kind = CallValue::Kind::number;
        break;
      case element_type::STRING:
        out.kind = CallValue::Kind::text;
        out.text = value.get_string().value_unsafe();
        break;
      case element_type::ARRAY:
        out.kind = CallValue::Kind::array;
        break;
      case element_type::OBJECT:
        out.kind = CallValue::Kind::object;
        break;
    }
  }
  return out;
}

}  // namespace ludrix
