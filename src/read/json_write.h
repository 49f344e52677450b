// Writing the read API's records through a RapidJSON writer (compact or
// pretty). Internal to the read layer: the public headers stay free of
// RapidJSON.
//
// Records stream straight into the writer: no intermediate tree is built,
// which is what keeps writing a full snapshot cheap enough for the event-loop
// thread (select_app writes one there).
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "read/error_kind.h"
#include "read/json_value.h"
#include "read/json_writer.h"
#include "read/record_members.h"
#include "read/records.h"

namespace ludrix::json_write {

template <class W>
void text(W& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

template <class W>
void key(W& w, std::string_view s) {
  w.Key(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

template <class W>
void write(W& w, const std::string& s) {
  text(w, s);
}
// JSON has no spelling for NaN or infinity; such a reading goes out as null.
template <class W>
void write(W& w, double d) {
  if (std::isfinite(d)) {
    w.Double(d);
  } else {
    w.Null();
  }
}
template <class W>
void write(W& w, std::uint32_t n) {
  w.Uint(n);
}
template <class W>
void write(W& w, std::uint64_t n) {
  w.Uint64(n);
}
template <class W>
void write(W& w, bool b) {
  w.Bool(b);
}
template <class W>
void write(W& w, ErrorKind kind) {
  text(w, wire_name(kind));
}

// Lists, maps, records and the payload nest one another, so they are
// declared ahead.
template <class W, class T>
void write(W& w, const std::optional<T>& value);
template <class W, class T>
void write(W& w, const std::shared_ptr<const T>& value);
template <class W, class T>
void write(W& w, const std::vector<T>& list);
template <class W, class T>
void write(W& w, const std::map<std::string, T>& map);
template <class W, record_members::Record R>
void write(W& w, const R& record);
template <class W>
void write(W& w, const JsonValue& j);

// Absent (an optional without a value, a snapshot part not read) is null.
template <class W, class T>
void write(W& w, const std::optional<T>& value) {
  if (value) {
    write(w, *value);
  } else {
    w.Null();
  }
}

template <class W, class T>
void write(W& w, const std::shared_ptr<const T>& value) {
  if (value) {
    write(w, *value);
  } else {
    w.Null();
  }
}

template <class W, class T>
void write(W& w, const std::vector<T>& list) {
  w.StartArray();
  for (const T& item : list) write(w, item);
  w.EndArray();
}

template <class W, class T>
void write(W& w, const std::map<std::string, T>& map) {
  w.StartObject();
  for (const auto& [k, v] : map) {
    key(w, k);
    write(w, v);
  }
  w.EndObject();
}

// Every member, in the record's order (record_members.h), nulls included.
template <class W, record_members::Record R>
void write(W& w, const R& record) {
  w.StartObject();
  record_members::for_each_member(record, [&w](std::string_view name, const auto& value) {
    key(w, name);
    write(w, value);
  });
  w.EndObject();
}

// The digest payload as held: its objects' members are sorted, so they come
// out in ascending key order.
template <class W>
void write(W& w, const JsonValue& j) {
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.Int64(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.Uint64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          write(w, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          text(w, v);
        } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
          w.StartArray();
          for (const JsonValue& item : v) write(w, item);
          w.EndArray();
        } else {
          static_assert(std::is_same_v<T, JsonValue::Object>);
          w.StartObject();
          for (const JsonMember& m : v) {
            key(w, m.key);
            write(w, m.value);
          }
          w.EndObject();
        }
      },
      j.value);
}

}  // namespace ludrix::json_write
