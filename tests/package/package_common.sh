# What the package checks share, sourced by check_install.sh and
# check_package.sh: their options, a temporary folder removed at exit, and the
# stand-in on a loopback port, stopped by its PID at exit.

# package_options NAME "OPTIONS" "$@": the options the script takes, of
# --release NAME, --deb PATH and --standin PATH (paths made absolute), into
# release, deb and standin; any other, or one without its value, stops the
# script with status 64.
package_options() {
  local name=$1 takes=$2
  shift 2
  while [ $# -gt 0 ]; do
    case " $takes " in
      *" $1 "*) ;;
      *) echo "$name: unknown option $1" >&2; exit 64 ;;
    esac
    [ $# -ge 2 ] || { echo "$name: $1 needs a value" >&2; exit 64; }
    case "$1" in
      --release) release=$2 ;;
      --deb) deb=$(readlink -f "$2") ;;
      --standin) standin=$(readlink -f "$2") ;;
    esac
    shift 2
  done
}

# package_tmp PREFIX: a fresh folder in tmp; it goes at exit, with the
# stand-in if one was started.
package_tmp() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  standin_pid=""
  trap package_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

package_cleanup() {
  [ -n "$standin_pid" ] && kill -TERM "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$tmp"
}

# start_standin: $standin on an ephemeral loopback port, its output in
# $tmp/standin.out; origin is its URL, empty when it did not start.
start_standin() {
  "$standin" --port 0 >"$tmp/standin.out" 2>&1 &
  standin_pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$tmp/standin.out" && break; sleep 0.05; done
  origin=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$tmp/standin.out" | head -n1)
}
