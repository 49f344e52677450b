// Decoding of the read API's bodies.
//
// simdjson's DOM parser validates the whole body first (UTF-8, syntax,
// trailing content, depth) and keeps every member in body order, so the walk
// below sees repeated members and can refuse a repeated modelled one. The
// on-demand API would not do: it never validates the values it skips.
#include "read/records.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "read/record_members.h"

namespace ludrix {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// The reason a body was refused. The path is built while unwinding, so a
// successful decode never pays for it.
struct DecodeFailure {
  std::string text;

  bool at(std::string_view member) {
    text.insert(0, "." + std::string(member));
    return false;
  }
  bool at_index(std::size_t i) {
    text.insert(0, "[" + std::to_string(i) + "]");
    return false;
  }
  bool set(std::string_view why) {
    text.assign(": ").append(why);
    return false;
  }
};

const char* type_name(element_type t) {
  switch (t) {
    case element_type::ARRAY:
      return "an array";
    case element_type::OBJECT:
      return "an object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "a number";
    case element_type::STRING:
      return "a string";
    case element_type::BOOL:
      return "a boolean";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "a value";
}

bool wrong_type(DecodeFailure& f, const char* want, element e) {
  return f.set(std::string("expected ") + want + ", found " + type_name(e.type()));
}

// Marks a modelled member as read; a second occurrence in one object fails.
class Seen {
 public:
  bool first(unsigned bit, DecodeFailure& f) {
    if (bits_ & (1u << bit)) return f.set("member occurs twice");
    bits_ |= 1u << bit;
    return true;
  }

 private:
  unsigned bits_ = 0;
};

bool read_object(element e, object& out, DecodeFailure& f) {
  if (e.type() != element_type::OBJECT) return wrong_type(f, "an object", e);
  out = e.get_object().value_unsafe();
  return true;
}

bool read_array(element e, array& out, DecodeFailure& f) {
  if (e.type() != element_type::ARRAY) return wrong_type(f, "an array", e);
  out = e.get_array().value_unsafe();
  return true;
}

// One reader for each type of value a record holds; the field's type picks it.
bool read_into(element e, std::string& out, DecodeFailure& f) {
  if (e.type() != element_type::STRING) return wrong_type(f, "a string", e);
  out.assign(e.get_string().value_unsafe());
  return true;
}

bool read_into(element e, std::optional<std::string>& out, DecodeFailure& f) {
  if (e.type() == element_type::NULL_VALUE) {
    out.reset();
    return true;
  }
  if (e.type() != element_type::STRING) return wrong_type(f, "a string or null", e);
  out.emplace(e.get_string().value_unsafe());
  return true;
}

// A reading (SeriesPoint::value).
bool read_into(element e, std::optional<double>& out, DecodeFailure& f) {
  switch (e.type()) {
    case element_type::NULL_VALUE:
      out.reset();
      return true;
    case element_type::INT64:
      out = static_cast<double>(e.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      out = static_cast<double>(e.get_uint64().value_unsafe());
      return true;
    case element_type::DOUBLE:
      out = e.get_double().value_unsafe();
      return true;
    default:
      return wrong_type(f, "a number or null", e);
  }
}

// A count of days (Flag::streakDays).
bool read_into(element e, std::optional<std::uint32_t>& out, DecodeFailure& f) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  switch (e.type()) {
    case element_type::NULL_VALUE:
      out.reset();
      return true;
    case element_type::INT64: {
      std::int64_t v = e.get_int64().value_unsafe();
      if (v < 0 || static_cast<std::uint64_t>(v) > kMax) break;
      out = static_cast<std::uint32_t>(v);
      return true;
    }
    case element_type::UINT64:
      break;  // only numbers above the int64 range land here
    default:
      break;
  }
  return f.set("expected an integer from 0 to 4294967295 or null");
}

// Lists, maps and records nest one another, so their readers are declared
// ahead.
bool read_into(element e, JsonValue& out, DecodeFailure& f);
template <class Row>
bool read_into(element e, std::vector<Row>& out, DecodeFailure& f);
template <class T>
bool read_into(element e, std::map<std::string, T>& out, DecodeFailure& f);
template <record_members::Record R>
bool read_into(element e, R& record, DecodeFailure& f);

// Lists keep the body's order.
template <class Row>
bool read_into(element e, std::vector<Row>& out, DecodeFailure& f) {
  array a;
  if (!read_array(e, a, f)) return false;
  out.reserve(a.size());
  std::size_t i = 0;
  for (element v : a) {
    if (!read_into(v, out.emplace_back(), f)) return f.at_index(i);
    ++i;
  }
  return true;
}

// Keys arrive in body order; the map sorts them, and a repeated key's later
// entry replaces the earlier one.
template <class T>
bool read_into(element e, std::map<std::string, T>& out, DecodeFailure& f) {
  object o;
  if (!read_object(e, o, f)) return false;
  for (auto [key, v] : o) {
    T value;
    if (!read_into(v, value, f)) return f.at(key);
    out.insert_or_assign(std::string(key), std::move(value));
  }
  return true;
}

// A record's modelled members, each at most once; other members are skipped.
template <record_members::Record R>
bool read_into(element e, R& record, DecodeFailure& f) {
  static_assert(std::tuple_size_v<decltype(record_members::kMembers<R>)> <= 32,
                "Seen marks members in the bits of an unsigned");
  object o;
  if (!read_object(e, o, f)) return false;
  Seen seen;
  for (const auto& pair : o) {
    // Named copies: clang before 16 cannot capture structured bindings.
    const std::string_view key = pair.key;
    const element v = pair.value;
    bool ok = true;
    unsigned bit = 0;
    record_members::for_each_member(record, [&](std::string_view name, auto& field) {
      if (name == key) ok = seen.first(bit, f) && read_into(v, field, f);
      ++bit;
    });
    if (!ok) return f.at(key);
  }
  return true;
}

// The payload is held as a generic value: objects become sorted members in
// which a repeated key keeps its last value, numbers keep their integer or
// fractional kind.
JsonValue to_value(element e) {
  switch (e.type()) {
    case element_type::OBJECT: {
      // Held in a local: ranging over get_object().value_unsafe() would
      // leave the loop referring into a destroyed temporary.
      const object o = e.get_object().value_unsafe();
      std::vector<JsonMember> members;
      members.reserve(o.size());
      for (auto [key, v] : o) members.push_back({std::string(key), to_value(v)});
      return {json_object(std::move(members))};
    }
    case element_type::ARRAY: {
      const array a = e.get_array().value_unsafe();
      JsonValue::Array items;
      items.reserve(a.size());
      for (element v : a) items.push_back(to_value(v));
      return {std::move(items)};
    }
    case element_type::STRING:
      return {std::string(e.get_string().value_unsafe())};
    case element_type::INT64:
      return {e.get_int64().value_unsafe()};
    case element_type::UINT64:
      return {e.get_uint64().value_unsafe()};
    case element_type::DOUBLE:
      return {e.get_double().value_unsafe()};
    case element_type::BOOL:
      return {e.get_bool().value_unsafe()};
    case element_type::NULL_VALUE:
      return {};
  }
  return {};
}

// The payload is taken whole, whatever it holds.
bool read_into(element e, JsonValue& out, DecodeFailure&) {
  out = to_value(e);
  return true;
}

template <class Record>
std::optional<Record> decode(std::string_view body, std::string* error) {
  simdjson::dom::parser parser;
  auto ec = parser.allocate(std::max(body.size(), simdjson::dom::MINIMAL_DOCUMENT_CAPACITY),
                            kMaxJsonDepth);
  if (ec) {
    if (error) *error = simdjson::error_message(ec);
    return std::nullopt;
  }
  element root;
  ec = parser.parse(body.data(), body.size()).get(root);
  if (ec) {
    if (error) *error = simdjson::error_message(ec);
    return std::nullopt;
  }
  // A record stands as an object; an array (or any other value) at the top
  // is refused rather than read member by member.
  Record record;
  DecodeFailure failure;
  if (!read_into(root, record, failure)) {
    if (error) *error = "body" + failure.text;
    return std::nullopt;
  }
  return record;
}

}  // namespace

std::optional<MetricsResponse> decode_metrics(std::string_view body, std::string* error) {
  return decode<MetricsResponse>(body, error);
}

std::optional<FlagsResponse> decode_flags(std::string_view body, std::string* error) {
  return decode<FlagsResponse>(body, error);
}

std::optional<DigestResponse> decode_digest(std::string_view body, std::string* error) {
  return decode<DigestResponse>(body, error);
}

std::optional<AppsResponse> decode_apps(std::string_view body, std::string* error) {
  return decode<AppsResponse>(body, error);
}

}  // namespace ludrix
