#include "read/error_kind.h"

namespace ludrix {

std::string_view wire_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::no_token:
      return "no_token";
    case ErrorKind::unauthorized:
      return "unauthorized";
    case ErrorKind::forbidden:
      return "forbidden";
    case ErrorKind::offline:
      return "offline";
    case ErrorKind::server_error:
      return "server_error";
    case ErrorKind::malformed_response:
      return "malformed_response";
  }
  return "malformed_response";  // unreachable for a valid enumerator
}

std::string_view message(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::no_token:
      return "Add a read-scoped API token to begin.";
    case ErrorKind::unauthorized:
      return "Token rejected. It may have been revoked; re-enter it.";
    case ErrorKind::forbidden:
      return "That token lacks the read scope.";
    case ErrorKind::offline:
      return "Can't reach Ludrix. Showing the last values received.";
    case ErrorKind::server_error:
      return "Ludrix is having trouble. Retrying shortly.";
    case ErrorKind::malformed_response:
      return "Unexpected response from Ludrix.";
  }
  return "Unexpected response from Ludrix.";
}

bool is_transient(ErrorKind kind) {
  return kind == ErrorKind::offline || kind == ErrorKind::server_error ||
         kind == ErrorKind::malformed_response;
}

}  // namespace ludrix
