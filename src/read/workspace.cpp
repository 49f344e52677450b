// The full read. The caches are touched only at the end of a read and only
// for a copy, so two reads may overlap freely: each ends with its own result,
// and the last to finish is what the caches hold.
#include "read/workspace.h"

#include <chrono>
#include <string>

namespace ludrix {

std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<LastSnapshot::Stamped> LastSnapshot::stamped() const {
  auto value = value_.get();
  if (!value || !value->snapshot) return std::nullopt;
  return Stamped{std::move(*value->snapshot), value->generation};
}

std::uint64_t LastSnapshot::set(Snapshot snapshot) {
  std::uint64_t generation = 0;
  value_.update([&](Value& value) {
    value.snapshot = std::move(snapshot);
    generation = ++value.generation;
  });
  return generation;
}

namespace {

// Records `snapshot` as the last one and tells its generation where asked.
void record_last(const ReadEnv& env, const Snapshot& snapshot) {
  const std::uint64_t generation = env.cache.last.set(snapshot);
  if (env.generation) *env.generation = generation;
}

Snapshot fail_read(Snapshot snapshot, ErrorKind kind, const ReadEnv& env) {
  snapshot.error = kind;
  snapshot.error_message = std::string(message(kind));
  if (is_transient(kind)) {
    // One copy out of the last good snapshot; an unusable guard means no
    // stale values to show.
    if (auto good = env.cache.last_good.get(); good && *good) {
      const Snapshot& g = **good;
      snapshot.metrics = g.metrics;
      snapshot.flags = g.flags;
      snapshot.digest = g.digest;
      snapshot.apps = g.apps;
      snapshot.fetched_at_ms = g.fetched_at_ms;
      snapshot.stale = true;
    }
  }
  record_last(env, snapshot);
  return snapshot;
}

}  // namespace

Snapshot read_workspace(const ReadEnv& env) {
  Snapshot snapshot;
  snapshot.fetched_at_ms = env.now_ms ? env.now_ms() : wall_clock_ms();
  snapshot.requested_days = REQUESTED_DAYS;

  // A stored token behind a locked keyring is not a missing one: the page
  // must not ask for a new token, only for the keyring to be unlocked.
  const TokenRead stored = env.tokens.read(env.keychain_use);
  if (stored.locked) return fail_read(std::move(snapshot), ErrorKind::keyring_locked, env);
  if (!stored.token) return fail_read(std::move(snapshot), ErrorKind::no_token, env);
  const SecretString& token = *stored.token;

  auto client = ApiClient::create(env.limits);
  if (!client) return fail_read(std::move(snapshot), ErrorKind::offline, env);

  // Metrics decide the read: without them there is nothing fresh to show.
  auto metrics = client->read<MetricsResponse>(
      token, kMetricsPath, [](std::string_view body) { return decode_metrics(body); });
  if (auto* kind = std::get_if<ErrorKind>(&metrics))
    return fail_read(std::move(snapshot), *kind, env);
  snapshot.metrics =
      std::make_shared<const MetricsResponse>(std::move(std::get<MetricsResponse>(metrics)));

  // The other three only leave their part empty when they fail.
  auto flags = client->read<FlagsResponse>(
      token, kFlagsPath, [](std::string_view body) { return decode_flags(body); });
  if (auto* got = std::get_if<FlagsResponse>(&flags))
    snapshot.flags = std::make_shared<const std::vector<Flag>>(std::move(got->flags));

  auto digest = client->read<DigestResponse>(
      token, kDigestPath, [](std::string_view body) { return decode_digest(body); });
  if (auto* got = std::get_if<DigestResponse>(&digest))
    snapshot.digest = std::make_shared<const DigestResponse>(std::move(*got));

  auto apps = client->read<AppsResponse>(token, kAppsPath,
                                         [](std::string_view body) { return decode_apps(body); });
  if (auto* got = std::get_if<AppsResponse>(&apps))
    snapshot.apps = std::make_shared<const std::vector<AppInfo>>(std::move(got->apps));

  {
    std::lock_guard lock(env.cache.publishing);
    env.cache.last_good.set(snapshot);
    record_last(env, snapshot);
  }
  return snapshot;
}

Snapshot narrow_to_selection(const Snapshot& snapshot,
                             const Guarded<std::optional<std::string>>& selection) {
  // Copied out first: the guard is released before any narrowing work.
  std::optional<std::string> app;
  if (auto current = selection.get()) app = std::move(*current);
  return narrow_snapshot(snapshot, app);
}

}  // namespace ludrix
