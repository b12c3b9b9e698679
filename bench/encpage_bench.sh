#!/usr/bin/env bash
# Requests per second of a 10 KB JYScript page through qelhost, plain and
# enciphered by JYSEncrypt (deciphered on every request), beside nginx
# serving the plain file, at 8 connections (wrk, loopback only). Prints the
# three rates and the ratios.
# Usage: bench/encpage_bench.sh [build folder]   (default build-bench)
set -euo pipefail
build="$(cd "${1:-build-bench}" && pwd)"
seconds="${BENCH_SECONDS:-5}"
connections="${BENCH_CONNECTIONS:-8}"
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh bench" >&2; exit 1; }
done
for f in qelhost JYSEncrypt libJYScript.so; do
  [ -e "$build/$f" ] || { echo "no $build/$f: run make bench" >&2; exit 1; }
done

. "$(dirname "$0")/benchweb.sh"
bench_workdir encpage-bench
qport="$(free_port)"
nport="$(free_port)"

# A page of 10 KB: HTML rows with a few output expressions.
mkdir -p "$work/plain" "$work/enc" "$work/nginx"
{
  echo '<html><body><table>'
  for i in $(seq 132); do
    echo "<tr><td>row $i</td><td>[%= $i * 3 %]</td><td>some text of the row</td></tr>"
  done
  echo '</table></body></html>'
} > "$work/plain/page.jy"
cp "$work/plain/page.jy" "$work/enc/page.jy"
cp "$work/plain/page.jy" "$work/nginx/page.html"
chmod 644 "$work/nginx/page.html"
(cd "$work/enc" && "$build/JYSEncrypt" page.jy >/dev/null)
size="$(stat -c %s "$work/plain/page.jy")"
esize="$(stat -c %s "$work/enc/page.jy")"

cat > "$work/host.ini" <<INI
[Server]
Address=127.0.0.1
Port=$qport
DocumentRoot=$work
MaxConnections=512
KeepAliveTimeout=30
[Extensions]
.jy=$build/libJYScript.so
INI
"$build/qelhost" "$work/host.ini" 2>"$work/qelhost.log" &
pids+=($!)
start_nginx "$nport" "$work/nginx"
wait_for "http://127.0.0.1:$qport/plain/page.jy"
wait_for "http://127.0.0.1:$nport/page.html"

plainBody="$(curl -sf "http://127.0.0.1:$qport/plain/page.jy" | md5sum)"
encBody="$(curl -sf "http://127.0.0.1:$qport/enc/page.jy" | md5sum)"
[ "$plainBody" = "$encBody" ] || { echo "the enciphered page's body differs from the plain one" >&2; exit 1; }

rate() {  # url -> requests per second
  wrk -t"$connections" -c"$connections" -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'
}
p="$(rate "http://127.0.0.1:$qport/plain/page.jy")"
e="$(rate "http://127.0.0.1:$qport/enc/page.jy")"
n="$(rate "http://127.0.0.1:$nport/page.html")"
echo "page: $size bytes plain, $esize enciphered; $connections connections, ${seconds}s per run; $(nproc) cores"
printf '%-26s %12s\n' "" "req/s"
printf '%-26s %12s\n' "qelhost, plain page" "$p"
printf '%-26s %12s\n' "qelhost, enciphered page" "$e"
printf '%-26s %12s\n' "nginx, plain file" "$n"
awk -v p="$p" -v e="$e" -v n="$n" 'BEGIN {
  printf "enciphered / plain   %.2f\nplain / nginx        %.2f\nenciphered / nginx   %.2f\n", e / p, p / n, e / n }'
