#include "read/error_kind.h"

#include <cstddef>
#include <iterator>

namespace ludrix {
namespace {

struct Texts {
  ErrorKind kind;
  std::string_view wire_name;
  std::string_view message;
};

// Indexed by the enumerator: one row per kind, in the order error_kind.h
// declares them (checked below).
constexpr Texts kTexts[] = {
    {ErrorKind::no_token, "no_token", "Add a read-scoped API token to begin."},
    {ErrorKind::unauthorized, "unauthorized",
     "Token rejected. It may have been revoked; re-enter it."},
    {ErrorKind::forbidden, "forbidden", "That token lacks the read scope."},
    {ErrorKind::offline, "offline", "Can't reach Ludrix. Showing the last values received."},
    {ErrorKind::server_error, "server_error", "Ludrix is having trouble. Retrying shortly."},
    {ErrorKind::malformed_response, "malformed_response", "Unexpected response from Ludrix."},
    {ErrorKind::keyring_locked, "keyring_locked", "Your keyring is locked. Refresh to unlock it."},
};

constexpr bool each_row_at_its_kind() {
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (static_cast<std::size_t>(kTexts[i].kind) != i) return false;
  }
  return std::size(kTexts) == static_cast<std::size_t>(ErrorKind::keyring_locked) + 1;
}
static_assert(each_row_at_its_kind(), "kTexts must hold one row per kind, in enumerator order");

// A value outside the enumerators (a cast from a stray integer) reads as
// malformed_response.
const Texts& texts(ErrorKind kind) {
  constexpr auto kFallback = static_cast<std::size_t>(ErrorKind::malformed_response);
  const auto i = static_cast<std::size_t>(kind);
  return kTexts[i < std::size(kTexts) ? i : kFallback];
}

}  // namespace

std::string_view wire_name(ErrorKind kind) { return texts(kind).wire_name; }

std::string_view message(ErrorKind kind) { return texts(kind).message; }

bool is_transient(ErrorKind kind) {
  // A locked keyring hides the token, not the workspace: what was read last
  // still stands until the keyring is open again.
  return kind == ErrorKind::offline || kind == ErrorKind::server_error ||
         kind == ErrorKind::malformed_response || kind == ErrorKind::keyring_locked;
}

}  // namespace ludrix
