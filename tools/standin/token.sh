#!/usr/bin/env bash
# Prints one of the tokens the stand-in knows, read from its own source
# (standin.h), so that scripts hold no copy: token.sh read|revoked|noscope.
set -euo pipefail
case "${1:-}" in
  read) name=kReadToken ;;
  revoked) name=kRevokedToken ;;
  noscope) name=kNoScopeToken ;;
  *) echo "usage: token.sh read|revoked|noscope" >&2; exit 64 ;;
esac
header="$(dirname "$0")/standin.h"
token=$(sed -n "s/.*\\b$name = \"\\([^\"]*\\)\".*/\\1/p" "$header" | head -n1)
[ -n "$token" ] || { echo "token.sh: no $name in $header" >&2; exit 1; }
printf '%s\n' "$token"
