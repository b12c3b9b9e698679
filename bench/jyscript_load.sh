#!/usr/bin/env bash
# A 30-second load of 15 connections on a mixed JYScript page (includes,
# output expressions, loops, sessions, library calls, a run error) through
# qelhost, with the AddressSanitizer build of `make test`. qelhost is then
# stopped, which calls TerminateExtension and unloads the engine; any
# sanitizer error or leak shows in its log. Not part of make test.
# Usage: bench/jyscript_load.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
seconds="${2:-30}"
port=18080
log="$build/jyscript_load.log"
ini="$build/jyscript_load.ini"
cat >"$ini" <<INI
[Server]
Address=127.0.0.1
Port=$port
DocumentRoot=$root/bench/jyscript
[Extensions]
.jy=$build/libJYScript.so
INI
ASAN_OPTIONS=detect_leaks=1 "$build/qelhost" "$ini" 2>"$log" &
host=$!
trap 'kill $host 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/mixed.jy" && break; sleep 0.2; done
curl -s "http://127.0.0.1:$port/mixed.jy?q=%3Cx%3E" | head -c 400; echo
wrk -t15 -c15 -d"${seconds}s" "http://127.0.0.1:$port/mixed.jy?q=a%26b"
kill -TERM $host
wait $host || true
trap - EXIT
if grep -E "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error" "$log"; then
  echo "sanitizer errors: see $log"
  exit 1
fi
echo "no sanitizer error and no leak (log: $log)"
