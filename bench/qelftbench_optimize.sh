#!/bin/bash
# Rewriting a full-text index of many segments into one, beside the peers'
# own compaction in one run: the Xapian peer's compact (compact_ms) and the
# FTS5 bigram peer's optimize (optimize_ms), then qelftbench building with a
# flush every FLUSH documents and optimising that index, with the queries
# answered before and after. Prints one table with the ratios.
#
#   bench/qelftbench_optimize.sh BUILD_DIR CORPUS_DIR [QUERIES] [FLUSH] [WORK_DIR]
#   CORPUS_DIR holds corpus.gbk.tsv and corpus.utf8.tsv (make-corpus.sh);
#   defaults: the shared queries.txt, 1000, ./qelft-optimize
set -euo pipefail
BUILD=$(realpath "$1")
CORPUS=$(realpath "$2")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=${QEL_BENCH_PEERS:-$ROOT/../shared/bench/peers}
QUERIES=$(realpath "${3:-$PEERS/../queries.txt}")
FLUSH=${4:-1000}
WORK=$(realpath -m "${5:-qelft-optimize}")
rm -rf "$WORK" && mkdir -p "$WORK/bin" "$WORK/logs"

g++ -O2 -std=c++17 -o "$WORK/bin/xapian_bench" "$PEERS/xapian_bench.cpp" -lxapian
g++ -O2 -std=c++17 -o "$WORK/bin/fts5_bench" "$PEERS/fts5_bench.cpp" -lsqlite3

run() {  # NAME COMMAND...: stdout to logs/NAME.out, GNU time to logs/NAME.time
    local name=$1; shift
    /usr/bin/time -v -o "$WORK/logs/$name.time" timeout 1200 "$@" > "$WORK/logs/$name.out"
}
run xapian "$WORK/bin/xapian_bench" build "$CORPUS/corpus.utf8.tsv" "$WORK/xapian"
run fts5 "$WORK/bin/fts5_bench" build bigram "$CORPUS/corpus.utf8.tsv" "$WORK/fts5.db"
run qelbuild "$BUILD/bench/qelftbench" build "$CORPUS/corpus.gbk.tsv" "$WORK/qel" 32 "$FLUSH"
run qelopt "$BUILD/bench/qelftbench" optimize "$WORK/qel" "$WORK/qel-one" "$QUERIES"

field() { grep -o "$2 [0-9.]*" "$WORK/logs/$1.out" | head -1 | awk '{print $2}'; }
rss() { awk -F': ' '/Maximum resident/ {print $2}' "$WORK/logs/$1.time"; }
xc=$(field xapian compact_ms); fo=$(field fts5 optimize_ms)
qo=$(field qelopt optimize_ms)
segs=$(grep -o 'segments [0-9]* [0-9]*' "$WORK/logs/qelopt.out" | awk '{print $2 " -> " $3}')
bytes=$(grep -o 'bytes [0-9]* [0-9]*' "$WORK/logs/qelopt.out" | awk '{printf "%.1f -> %.1f", $2/1048576, $3/1048576}')
xb=$(grep -o 'bytes [0-9]*' "$WORK/logs/xapian.out" | head -1 | awk '{printf "%.1f", $2/1048576}')
xcb=$(field xapian compact_bytes | awk '{printf "%.1f", $1/1048576}')
fb=$(grep -o 'bytes [0-9]*' "$WORK/logs/fts5.out" | head -1 | awk '{printf "%.1f", $2/1048576}')
same=$(awk '/^SAME/ {print $2 " of " $4}' "$WORK/logs/qelopt.out")
bq=$(awk '/^BEFORE\tTOTAL/ {print $4}' "$WORK/logs/qelopt.out")
aq=$(awk '/^AFTER\tTOTAL/ {print $4}' "$WORK/logs/qelopt.out")
cat <<TABLE
| what | value |
|---|---|
| QEL segments | $segs |
| QEL index MB | $bytes |
| QEL optimize ms | $qo |
| QEL optimize peak RSS KB (whole process) | $(rss qelopt) |
| QEL queries equal before/after | $same |
| QEL 60 queries ms before / after | $bq / $aq |
| Xapian compact ms | $xc |
| Xapian index MB before / compacted | $xb / $xcb |
| Xapian peak RSS KB (build and compact) | $(rss xapian) |
| FTS5 bigram optimize ms | $fo |
| FTS5 bigram index MB after optimize | $fb |
| FTS5 peak RSS KB (build and optimize) | $(rss fts5) |
| ratio QEL / Xapian compact | $(awk -v a="$qo" -v b="$xc" 'BEGIN {printf "%.2f", a / b}') |
| ratio QEL / FTS5 optimize | $(awk -v a="$qo" -v b="$fo" 'BEGIN {printf "%.2f", a / b}') |
TABLE
