// A JSON text read for a test's checks with simdjson's DOM: members by
// name, texts, and any part back in compact form to compare whole.
#pragma once

#include <gtest/gtest.h>
#include <simdjson.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ludrix {

using JsonPart = simdjson::simdjson_result<simdjson::dom::element>;

class JsonDoc {
 public:
  // A text that is not JSON fails the test; the document then reads as null.
  explicit JsonDoc(std::string text)
      : text_(std::move(text)), parser_(std::make_unique<simdjson::dom::parser>()) {
    const auto error = parser_->parse(text_).get(root_);
    if (error) {
      ADD_FAILURE() << "not JSON (" << simdjson::error_message(error) << "): " << text_;
      static simdjson::dom::parser null_parser;
      root_ = null_parser.parse(std::string_view("null")).value_unsafe();
    }
  }

  simdjson::dom::element root() const { return root_; }
  JsonPart operator[](std::string_view key) const { return root_[key]; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  // Behind a pointer: the document's elements point into the parser, which
  // then stays put when a JsonDoc is moved.
  std::unique_ptr<simdjson::dom::parser> parser_;
  simdjson::dom::element root_;
};

// A part in compact form, or "<missing>" when the lookup found nothing.
inline std::string compact(JsonPart part) {
  if (part.error()) return "<missing>";
  return simdjson::minify(part.value_unsafe());
}

// A text member, or "<not a text>".
inline std::string text(JsonPart part) {
  std::string_view out;
  if (part.get(out)) return "<not a text>";
  return std::string(out);
}

// The keys of an object, in order; empty for anything else.
inline std::vector<std::string> keys(JsonPart part) {
  std::vector<std::string> out;
  simdjson::dom::object object;
  if (part.get(object)) return out;
  for (const auto [key, value] : object) out.emplace_back(key);
  return out;
}

// The items of an array (or the values of an object), none for anything else.
inline std::vector<simdjson::dom::element> items(JsonPart part) {
  std::vector<simdjson::dom::element> out;
  simdjson::dom::array array;
  simdjson::dom::object object;
  if (!part.get(array)) {
    for (simdjson::dom::element item : array) out.push_back(item);
  } else if (!part.get(object)) {
    for (const auto [key, value] : object) out.push_back(value);
  }
  return out;
}

}  // namespace ludrix
