#include "standin/faults.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "standin/json_text.h"

namespace ludrix::standin {

bool is_api_path(std::string_view path) {
  return path == kMetricsPath || path == kFlagsPath || path == kDigestPath || path == kAppsPath;
}

void FaultBook::add(Fault fault) {
  if (fault.count == 0) return;  // a fault for no request at all
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultBook::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultBook::take(std::string_view path) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const bool matches = it->path.empty() ? is_api_path(path) : it->path == path;
    if (!matches) continue;
    Fault taken = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::optional<Fault> fault_from_json(std::string_view text, std::string& error) {
  using simdjson::dom::element;
  using simdjson::dom::element_type;
  const RequestObject doc(text);
  if (!doc.ok()) {
    error = "a fault is a JSON object";
    return std::nullopt;
  }
  Fault f;
  const auto integer = [](element v, long long min, long long max, auto& out) {
    if (v.type() != element_type::INT64) return false;  // a fraction, or past every limit
    const long long n = v.get_int64().value_unsafe();
    if (n < min || n > max) return false;
    out = static_cast<std::remove_reference_t<decltype(out)>>(n);
    return true;
  };
  const auto string = [](element v, std::string& out) {
    if (v.type() != element_type::STRING) return false;
    out = std::string(v.get_string().value_unsafe());
    return true;
  };
  const auto flag = [](element v, bool& out) {
    if (v.type() != element_type::BOOL) return false;
    out = v.get_bool().value_unsafe();
    return true;
  };
  constexpr long long kIntMax = 2147483647;
  for (const auto member : doc.members()) {
    const std::string key(member.key);
    const element value = member.value;
    bool good = false;
    if (key == "path")
      good = string(value, f.path);
    else if (key == "count")
      good = integer(value, -1, kIntMax, f.count);
    else if (key == "status")
      good = integer(value, 0, 999, f.status);
    else if (key == "body") {
      std::string b;
      good = value.is_null() || string(value, b);
      if (value.is_string()) f.body = std::move(b);
    } else if (key == "delay_before_headers_ms")
      good = integer(value, 0, kIntMax, f.delay_before_headers_ms);
    else if (key == "never_answer")
      good = flag(value, f.never_answer);
    else if (key == "stall_after_bytes")
      good = integer(value, -1, kIntMax, f.stall_after_bytes);
    else if (key == "trickle_ms")
      good = integer(value, 0, kIntMax, f.trickle_ms);
    else if (key == "cut_short")
      good = flag(value, f.cut_short);
    else if (key == "oversize_bytes")
      good = integer(value, 0, 1LL << 30, f.oversize_bytes);
    else if (key == "redirect_to")
      good = string(value, f.redirect_to);
    else {
      error = "unknown member " + key;
      return std::nullopt;
    }
    if (!good) {
      error = "member " + key + " has the wrong type or is out of range";
      return std::nullopt;
    }
  }
  if (f.status != 0 && (f.status < 100 || f.status > 999)) {
    error = "status out of range";
    return std::nullopt;
  }
  return f;
}

}  // namespace ludrix::standin
