// Writing the read API's records through a RapidJSON writer (compact or
// pretty). Internal to the read layer: the public headers stay free of
// RapidJSON.
//
// Records stream straight into the writer: no intermediate tree is built,
// which is what keeps writing a full snapshot cheap enough for the UI thread.
#pragma once

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "read/error_kind.h"
#include "read/json_value.h"
#include "read/record_members.h"
#include "read/records.h"

namespace ludrix::json_write {

// Names the memory under our writers: the output buffer and the writer's
// stack of open objects and arrays. The type only selects the stack below.
struct StackAllocator {};

}  // namespace ludrix::json_write

namespace rapidjson::internal {

// RapidJSON 1.1.0's own stack starts out without memory and decides whether
// to grow by adding the push size to that null pointer, which is undefined
// behaviour on every document written (clang's UBSan stops on it; upstream
// fixed it after the release, Tencent/rapidjson#1724). This one holds its
// first block from construction, so no push ever starts from null. It offers
// what Writer, PrettyWriter and GenericStringBuffer use of a stack, and can
// go once the RapidJSON we build against carries the upstream fix.
template <>
class Stack<ludrix::json_write::StackAllocator> {
 public:
  Stack(ludrix::json_write::StackAllocator*, std::size_t capacity) {
    resize(capacity > 0 ? capacity : 256);
  }
  ~Stack() { std::free(bottom_); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  void Clear() { top_ = bottom_; }
  void ShrinkToFit() {}  // a writer lives for one document; no point giving memory back

  template <typename T>
  void Reserve(std::size_t count = 1) {
    if (sizeof(T) * count > static_cast<std::size_t>(end_ - top_)) grow(sizeof(T) * count);
  }
  template <typename T>
  T* Push(std::size_t count = 1) {
    Reserve<T>(count);
    return PushUnsafe<T>(count);
  }
  template <typename T>
  T* PushUnsafe(std::size_t count = 1) {
    T* at = reinterpret_cast<T*>(top_);
    top_ += sizeof(T) * count;
    return at;
  }
  template <typename T>
  T* Pop(std::size_t count) {
    top_ -= sizeof(T) * count;
    return reinterpret_cast<T*>(top_);
  }
  template <typename T>
  T* Top() {
    return reinterpret_cast<T*>(top_ - sizeof(T));
  }
  template <typename T>
  const T* Top() const {
    return reinterpret_cast<const T*>(top_ - sizeof(T));
  }
  template <typename T>
  T* End() {
    return reinterpret_cast<T*>(top_);
  }
  template <typename T>
  const T* End() const {
    return reinterpret_cast<const T*>(top_);
  }
  template <typename T>
  T* Bottom() {
    return reinterpret_cast<T*>(bottom_);
  }
  template <typename T>
  const T* Bottom() const {
    return reinterpret_cast<const T*>(bottom_);
  }

  bool Empty() const { return top_ == bottom_; }
  std::size_t GetSize() const { return static_cast<std::size_t>(top_ - bottom_); }
  std::size_t GetCapacity() const { return static_cast<std::size_t>(end_ - bottom_); }

 private:
  // Half as much again, or what the push needs if that is more.
  void grow(std::size_t more) {
    std::size_t capacity = GetCapacity() + GetCapacity() / 2;
    if (capacity < GetSize() + more) capacity = GetSize() + more;
    resize(capacity);
  }
  void resize(std::size_t capacity) {
    const std::size_t size = bottom_ ? GetSize() : 0;
    char* block = static_cast<char*>(std::realloc(bottom_, capacity));
    if (!block) throw std::bad_alloc();
    bottom_ = block;
    top_ = block + size;
    end_ = block + capacity;
  }

  char* bottom_ = nullptr;
  char* top_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace rapidjson::internal

namespace ludrix::json_write {

// The output buffer and the two writers, on the stack above.
using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, StackAllocator>;
using Writer = rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, StackAllocator>;
using PrettyWriter =
    rapidjson::PrettyWriter<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, StackAllocator>;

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
