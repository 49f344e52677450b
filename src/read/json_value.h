// A JSON value of any kind, held as the service wrote it: the digest's
// payload, which the tray passes to the page without reading it.
//
// Numbers keep their kind (a whole number that fits 64 bits, signed or not,
// or a fraction), so that they are written back as they came. Objects hold
// their members by key in ascending byte order, one member a key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ludrix {

struct JsonMember;

struct JsonValue {
  using Array = std::vector<JsonValue>;
  // Sorted by key, keys unique: build one with `json_object`.
  using Object = std::vector<JsonMember>;

  // Null when nothing else is given.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      value;

  bool operator==(const JsonValue&) const = default;
};

struct JsonMember {
  std::string key;
  JsonValue value;

  bool operator==(const JsonMember&) const = default;
};

// An object from its members in the order the text gave them: sorted by
// key, and of a key given more than once only the last value is kept.
inline JsonValue::Object json_object(std::vector<JsonMember> members) {
  // Stable: members of one key keep the text's order, so the last of each
  // run is the one the text gave last.
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  return members;
}

}  // namespace ludrix
