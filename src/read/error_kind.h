// The class of a failed read, with its wire name and its fixed message.
#pragma once

#include <string_view>

namespace ludrix {

enum class ErrorKind {
  no_token,
  unauthorized,
  forbidden,
  offline,
  server_error,
  malformed_response,
  keyring_locked,  // a token is stored, but the keyring stayed locked
};

std::string_view wire_name(ErrorKind kind);
std::string_view message(ErrorKind kind);
// offline, server_error, malformed_response and keyring_locked: the last good
// values are shown, marked stale.
bool is_transient(ErrorKind kind);

}  // namespace ludrix
