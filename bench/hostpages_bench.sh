#!/usr/bin/env bash
# Pages over bases through qelhost (JYScript with the database bindings)
# beside the same pages in PHP served by nginx with PHP-FPM from SQLite, with
# the same client (wrk) in one run, loopback only:
#   paging  a page opening a 10,000-record native base and reading every
#           record into one record object, beside PHP paging the same rows
#           (one statement, and one lookup per record): median time of a page;
#   search  the sample site's search results page over the fortunes base
#           beside a PHP page running the same search through SQLite FTS5
#           over the same texts split into bigrams: hit counts (equal),
#           requests per second at 1, 8 and 64 connections and the ratio.
# Usage: bench/hostpages_bench.sh [build folder] [paging|search|all]
#   BENCH_SECONDS (default 5) per run, BENCH_ROUNDS (3) runs of each figure,
#   taking turns with the peer's, the median printed; FPM_CHILDREN PHP-FPM workers (16);
#   SEARCH_QUERY the search expression (UTF-8 here; GBK on the QEL side).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build-bench}" && pwd)"
what="${2:-all}"
seconds="${BENCH_SECONDS:-5}"
rounds="${BENCH_ROUNDS:-3}"
children="${FPM_CHILDREN:-16}"
fpm="$(command -v php-fpm || ls /usr/sbin/php-fpm* 2>/dev/null | head -1 || true)"
for tool in wrk nginx curl python3 "$fpm"; do
  command -v "$tool" >/dev/null || { echo "${tool:-php-fpm} is missing: run scripts/install-deps.sh bench" >&2; exit 1; }
done
needs=(qelhost libJYScript.so bench/hostpages_bases)
[ "$what" = paging ] || needs+=(qelsamplebase)
for file in "${needs[@]}"; do
  [ -x "$build/$file" ] || [ -f "$build/$file" ] || { echo "no $build/$file: run make bench" >&2; exit 1; }
done

. "$root/bench/benchweb.sh"
bench_workdir hostpages-bench
qport="$(free_port)"
nport="$(free_port)"
www="$work/www"
mkdir -p "$www"
cp "$root"/bench/hostpages/*.jy "$root"/bench/hostpages/*.php "$www/"
echo '[% write("ready"); %]' > "$www/ready.jy"
echo '<?php echo "ready";' > "$www/ready.php"

# ---- fixtures
if [ "$what" = paging ] || [ "$what" = all ]; then
  "$build/bench/hostpages_bases" paging "$www"
fi
if [ "$what" = search ] || [ "$what" = all ]; then
  # The sample site as make run lays it out (its base is built once), and
  # the same texts in SQLite for the PHP page.
  "$root/scripts/sample-site.sh" "$build" >/dev/null
  site="$build/site/www"
  "$build/bench/hostpages_bases" bigrams "$build/site/data/fortunes.qef" "$www/fortunes.db" >/dev/null
fi
chmod -R a+rX "$www"

# ---- servers
cat > "$work/host.ini" <<INI
[Server]
Address=127.0.0.1
Port=$qport
DocumentRoot=$www
MaxConnections=512
KeepAliveTimeout=30
[VirtualRoots]
/site=${site:-$www}
[Extensions]
.jy=$build/libJYScript.so
INI
"$build/qelhost" "$work/host.ini" 2>"$work/qelhost.log" &
pids+=($!)

cat > "$work/fpm.conf" <<CONF
[global]
pid = $work/fpm.pid
error_log = $work/fpm.log
daemonize = no
[bench]
listen = $work/fpm.sock
listen.mode = 0666
pm = static
pm.max_children = $children
pm.max_requests = 0
CONF
asroot=()
[ "$(id -u)" -eq 0 ] && asroot=(-R)
"$fpm" -F -y "$work/fpm.conf" "${asroot[@]}" &
pids+=($!)

start_nginx "$nport" "$www" '    location ~ \.php$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
      fastcgi_pass unix:'"$work"'/fpm.sock;
    }'

wait_for "http://127.0.0.1:$qport/ready.jy"
wait_for "http://127.0.0.1:$nport/ready.php"

# Median time of one request at one connection, in milliseconds; '*' marks
# a run with failed requests (told on stderr).
one_ms() {  # url
  wrk -t1 -c1 -d"${seconds}s" --latency "$1" > "$work/wrk.out"
  local mark=""
  failed "$1" 1 && mark="*"
  awk -v mark="$mark" '
    $1 == "50%" {
      v = $2; unit = v; gsub(/[0-9.]/, "", unit); sub(/[a-z]+$/, "", v)
      ms = unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : unit == "m" ? v * 60000 : v
      printf "%.2f%s", ms, mark
    }' "$work/wrk.out"
}
one_rate() {  # url connections -> requests per second
  local threads=$(( $2 < 8 ? $2 : 8 ))
  wrk -t"$threads" -c"$2" -d"${seconds}s" "$1" > "$work/wrk.out"
  local mark=""
  failed "$1" "$2" && mark="*"
  echo "$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")$mark"
}
failed() {  # url connections: tells the failures of the last wrk run
  grep -q -E "Non-2xx|Socket errors" "$work/wrk.out" || return 1
  echo "failed requests at $2 connections on $1: $(grep -E "Non-2xx|Socket errors" "$work/wrk.out" | tr -s ' \n' ' ')" >&2
}
median() {  # values -> their median, marked '*' when one of them is
  local m="" v
  local -a plain=()
  for v in "$@"; do
    [[ $v == *'*' ]] && m="*"
    plain+=("${v%'*'}")
  done
  printf '%s\n' "${plain[@]}" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  echo -n "$m"
}
# Median over the rounds of one measure on several URLs, the URLs taking
# turns within each round; sets the array `got` in the URLs' order.
measure() {  # measure-function connections url...
  local fn="$1" c="$2"
  shift 2
  local -a runs=()
  local r i
  for r in $(seq "$rounds"); do
    for i in $(seq 0 $(($# - 1))); do
      local url="${@:$((i + 1)):1}"
      if [ "$fn" = one_ms ]; then runs[$i]+=" $(one_ms "$url")"; else runs[$i]+=" $(one_rate "$url" "$c")"; fi
    done
  done
  got=()
  for i in $(seq 0 $(($# - 1))); do
    # shellcheck disable=SC2086
    got[$i]="$(median ${runs[$i]})"
  done
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); median of $rounds runs of ${seconds}s; PHP-FPM: $children workers ($("$fpm" -v | head -1 | cut -d' ' -f1-2)), $(nginx -v 2>&1 | cut -d' ' -f3)"

if [ "$what" = paging ] || [ "$what" = all ]; then
  q="$(curl -sf "http://127.0.0.1:$qport/paging.jy")"
  d="$(curl -sf "http://127.0.0.1:$qport/paging_denywrite.jy")"
  p="$(curl -sf "http://127.0.0.1:$nport/paging.php")"
  b="$(curl -sf "http://127.0.0.1:$nport/paging_byid.php")"
  echo
  echo "paging: qelhost says \"$q\" and \"$d\"; PHP says \"$p\" and \"$b\""
  if [ "$q" != "$d" ] || [ "$q" != "$p" ] || [ "$q" != "$b" ]; then
    echo "the pages disagree" >&2
    exit 1
  fi
  measure one_ms 1 "http://127.0.0.1:$qport/paging.jy" "http://127.0.0.1:$qport/paging_denywrite.jy" \
    "http://127.0.0.1:$nport/paging.php" "http://127.0.0.1:$nport/paging_byid.php"
  tq="${got[0]}" td="${got[1]}" tp="${got[2]}" tb="${got[3]}"
  printf '%-46s %10s %14s %14s\n' "page at 1 connection (median)" "ms / page" "shared/peer" "denywrite/peer"
  printf '%-46s %10s\n' "qelhost JYScript, base opened shared" "$tq"
  printf '%-46s %10s\n' "qelhost JYScript, read-only and deny-write" "$td"
  printf '%-46s %10s %14s %14s\n' "nginx + PHP-FPM + SQLite, one SELECT" "$tp" "$(ratio "$tq" "$tp")" "$(ratio "$td" "$tp")"
  printf '%-46s %10s %14s %14s\n' "nginx + PHP-FPM + SQLite, SELECT per record" "$tb" "$(ratio "$tq" "$tb")" "$(ratio "$td" "$tb")"
  echo "(ratios: qelhost's time over the peer's; below 1 qelhost is faster. A base opened"
  echo " shared reads every block from the file, as other writers may change it; denying"
  echo " writers lets the block cache keep what it read)"
fi

if [ "$what" = search ] || [ "$what" = all ]; then
  query="${SEARCH_QUERY:-明月}"
  encode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1].encode(sys.argv[2])))' "$1" "$2"; }
  qurl="http://127.0.0.1:$qport/site/search.jy?q=$(encode "$query" gbk)&p=1"
  purl="http://127.0.0.1:$nport/search.php?q=$(encode "$query" utf-8)&p=1"
  hits() { curl -sf "$1" | grep -ao '<span id="hits">[0-9]*</span>' | grep -o '[0-9]\+' || echo none; }
  hq="$(hits "$qurl")"
  hp="$(hits "$purl")"
  echo
  echo "search \"$query\", results page 1 (10 hits a page): qelhost finds $hq, SQLite FTS5 over bigrams $hp"
  if [ "$hq" != "$hp" ] || [ "$hq" = none ]; then
    echo "the hit counts differ" >&2
    exit 1
  fi
  # The same records on the results page, in the same order.
  listed() { curl -sf "$1" | grep -ao "record\.$2?no=[0-9]*" | grep -o '[0-9]*$' | tr '\n' ' '; }
  lq="$(listed "$qurl" jy)"
  lp="$(listed "$purl" php)"
  if [ "$lq" != "$lp" ] || [ -z "$lq" ]; then
    echo "the results pages list other records: qelhost $lq, PHP $lp" >&2
    exit 1
  fi
  printf '%-12s %16s %20s %8s\n' connections "qelhost req/s" "nginx+PHP-FPM req/s" ratio
  for c in 1 8 64; do
    measure one_rate "$c" "$qurl" "$purl"
    q="${got[0]}" n="${got[1]}"
    printf '%-12s %16s %20s %8s\n' "$c" "$q" "$n" "$(ratio "$q" "$n")"
  done
  echo "(ratio: qelhost's rate over the peer's; above 1 qelhost is faster)"
fi
