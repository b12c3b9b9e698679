#!/usr/bin/env bash
# Requests per second of a minimal page through qelhost and the Cgikit demo
# extension, beside nginx serving a static file of the same size, at 1, 8 and
# 64 connections (wrk, loopback only). Prints both and the ratio.
# Usage: bench/qelhost_bench.sh [build folder]   (default build-bench)
set -euo pipefail
build="$(cd "${1:-build-bench}" && pwd)"
seconds="${BENCH_SECONDS:-5}"
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh bench" >&2; exit 1; }
done
[ -x "$build/qelhost" ] || { echo "no $build/qelhost: run make bench" >&2; exit 1; }
demo="$(ls "$build"/libqeldemo.so)"

. "$(dirname "$0")/benchweb.sh"
bench_workdir qelhost-bench
qport="$(free_port)"
nport="$(free_port)"

mkdir -p "$work/www" "$work/nginx"
: > "$work/www/b.demo"
cat > "$work/host.ini" <<INI
[Server]
Port=$qport
DocumentRoot=www
MaxConnections=512
KeepAliveTimeout=30
[Extensions]
.demo=$demo
INI
"$build/qelhost" "$work/host.ini" 2>"$work/qelhost.log" &
pids+=($!)

# The same bytes the page sends, as a static file for nginx.
wait_for "http://127.0.0.1:$qport/b.demo?min?"
curl -sf -o "$work/nginx/page.html" "http://127.0.0.1:$qport/b.demo?min?"
size="$(stat -c %s "$work/nginx/page.html")"
chmod 644 "$work/nginx/page.html"
start_nginx "$nport" "$work/nginx"
wait_for "http://127.0.0.1:$nport/page.html"

rate() {  # url connections -> requests per second
  local threads=$(( $2 < 8 ? $2 : 8 ))
  wrk -t"$threads" -c"$2" -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'
}

echo "minimal page: $size bytes of body; ${seconds}s per run; $(nproc) cores"
printf '%-12s %16s %16s %8s\n' connections "qelhost req/s" "nginx req/s" ratio
for c in 1 8 64; do
  q="$(rate "http://127.0.0.1:$qport/b.demo?min?" "$c")"
  n="$(rate "http://127.0.0.1:$nport/page.html" "$c")"
  printf '%-12s %16s %16s %8s\n' "$c" "$q" "$n" "$(awk -v a="$q" -v b="$n" 'BEGIN { printf "%.2f", a / b }')"
done
