// The members of each read API record, under the names the service spells,
// in the order they are written, and those of the snapshot the page receives.
// Internal to the read layer: the decoder (records.cpp) and the writer
// (json_write.h) both walk these lists, so a member added here is read and
// written alike, and neither can spell a name the other does not.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "read/records.h"
#include "read/snapshot.h"

namespace ludrix::record_members {

template <class Record, class Value>
struct Member {
  std::string_view name;
  Value Record::* field;
};

template <class Record, class Value>
constexpr Member<Record, Value> member(std::string_view name, Value Record::* field) {
  return {name, field};
}

// Not a record: the plain values (text, numbers, lists, maps, the payload).
template <class T>
inline constexpr std::nullptr_t kMembers = nullptr;

template <>
inline constexpr auto kMembers<AppInfo> =
    std::tuple{member("id", &AppInfo::id), member("name", &AppInfo::name)};

template <>
inline constexpr auto kMembers<SeriesPoint> =
    std::tuple{member("date", &SeriesPoint::date), member("value", &SeriesPoint::value)};

template <>
inline constexpr auto kMembers<Flag> = std::tuple{
    member("level", &Flag::level), member("appId", &Flag::appId), member("rule", &Flag::rule),
    member("message", &Flag::message), member("streakDays", &Flag::streakDays)};

template <>
inline constexpr auto kMembers<MetricsResponse> =
    std::tuple{member("from", &MetricsResponse::from), member("to", &MetricsResponse::to),
               member("series", &MetricsResponse::series)};

template <>
inline constexpr auto kMembers<FlagsResponse> =
    std::tuple{member("date", &FlagsResponse::date), member("flags", &FlagsResponse::flags)};

template <>
inline constexpr auto kMembers<DigestResponse> =
    std::tuple{member("date", &DigestResponse::date), member("built_at", &DigestResponse::built_at),
               member("payload", &DigestResponse::payload)};

template <>
inline constexpr auto kMembers<AppsResponse> = std::tuple{member("apps", &AppsResponse::apps)};

// The snapshot the page receives (written, never read): all ten members,
// always; an absent one is null.
template <>
inline constexpr auto kMembers<Snapshot> =
    std::tuple{member("metrics", &Snapshot::metrics),
               member("flags", &Snapshot::flags),
               member("digest", &Snapshot::digest),
               member("apps", &Snapshot::apps),
               member("selected_app", &Snapshot::selected_app),
               member("error", &Snapshot::error),
               member("error_message", &Snapshot::error_message),
               member("fetched_at_ms", &Snapshot::fetched_at_ms),
               member("stale", &Snapshot::stale),
               member("requested_days", &Snapshot::requested_days)};

template <class T>
concept Record = !std::is_null_pointer_v<std::remove_cvref_t<decltype(kMembers<T>)>>;

// Calls visit(name, value) for each member of `record` in order; `value` is
// the record's own field (const when the record is).
template <class R, class Visit>
  requires Record<std::remove_const_t<R>>
constexpr void for_each_member(R& record, Visit&& visit) {
  std::apply([&](const auto&... m) { (visit(m.name, record.*(m.field)), ...); },
             kMembers<std::remove_const_t<R>>);
}

}  // namespace ludrix::record_members
