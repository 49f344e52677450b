// The stand-in's JSON: bodies written member by member through the
// project's RapidJSON writer, and the control interface's requests read
// with simdjson's DOM parser.
#pragma once

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "read/json_writer.h"

namespace ludrix::standin {

// One body being written: members and values in the order they are given.
class Body {
 public:
  Body() : writer_(buffer_) {}
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  json_write::Writer& w() { return writer_; }
  std::string text() const { return std::string(buffer_.GetString(), buffer_.GetSize()); }

  Body& key(std::string_view name) {
    writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    return *this;
  }
  Body& text(std::string_view value) {
    writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    return *this;
  }
  Body& member(std::string_view name, std::string_view value) { return key(name).text(value); }
  // Whole readings go out as JSON integers, as the service writes them.
  Body& number(double v) {
    if (std::abs(v) < 1e15 && v == std::trunc(v)) {
      writer_.Int64(static_cast<std::int64_t>(v));
    } else {
      writer_.Double(v);
    }
    return *this;
  }
  Body& null() {
    writer_.Null();
    return *this;
  }

 private:
  json_write::Buffer buffer_;
  json_write::Writer writer_;
};

// A control request's body: a JSON object, or nothing.
class RequestObject {
 public:
  explicit RequestObject(std::string_view text) {
    simdjson::dom::element root;
    if (parser_.parse(text.data(), text.size()).get(root) || !root.is_object()) return;
    object_ = root.get_object().value_unsafe();
  }
  // The members point into the parser.
  RequestObject(const RequestObject&) = delete;
  RequestObject& operator=(const RequestObject&) = delete;
  bool ok() const { return object_.has_value(); }
  const simdjson::dom::object& members() const { return *object_; }

  // A text member: empty when absent, nothing when of another type.
  std::optional<std::string> text(std::string_view name) const {
    simdjson::dom::element value;
    if (object_->at_key(name).get(value)) return std::string();
    std::string_view out;
    if (value.get(out)) return std::nullopt;
    return std::string(out);
  }

 private:
  simdjson::dom::parser parser_;
  std::optional<simdjson::dom::object> object_;
};

}  // namespace ludrix::standin
