#!/bin/bash
# The full-text engine beside the shared search peers (oracle, Xapian, SQLite FTS5) on one
# corpus in one run: per run the peers' own script (one run of it), then qelftbench under
# the same timing and logs, so that the peers and the engine meet the same load; then the
# peers' summary with qelft added as a peer.
#
#   bench/qelftbench_peers.sh BUILD_DIR CORPUS_DIR [QUERIES] [RUNS] [WORK_DIR]
#   CORPUS_DIR holds corpus.gbk.tsv and corpus.utf8.tsv (make-corpus.sh);
#   defaults: the shared queries.txt, 3 runs, ./qelft-bench
#   QEL_BEFORE_BUILD=DIR also runs DIR's qelftbench (an earlier build) in every run, as the
#   peer "qelft-before", between the peers and qelft.
set -euo pipefail
BUILD=$(realpath "$1")
CORPUS=$(realpath "$2")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=${QEL_BENCH_PEERS:-$ROOT/../shared/bench/peers}
QUERIES=$(realpath "${3:-$PEERS/../queries.txt}")
RUNS=${4:-3}
WORK=$(realpath -m "${5:-qelft-bench}")
BEFORE=${QEL_BEFORE_BUILD:+$(realpath "$QEL_BEFORE_BUILD")}
mkdir -p "$WORK/logs"

qname=$(basename "$QUERIES" .txt)
# qelft NAME BUILD_DIR RUN: an index built and queried under GNU time, as the peers are.
qelft() {
    local name=$1 build=$2 run=$3
    rm -rf "$WORK/index-$name"
    /usr/bin/time -v -o "$WORK/logs/$name.build.$run.time" timeout 600 \
        "$build/bench/qelftbench" build "$CORPUS/corpus.gbk.tsv" "$WORK/index-$name" > "$WORK/logs/$name.build.$run.out"
    /usr/bin/time -v -o "$WORK/logs/$name.$qname.$run.time" timeout 600 \
        "$build/bench/qelftbench" query "$WORK/index-$name" "$QUERIES" > "$WORK/logs/$name.$qname.$run.out"
}
for run in $(seq 1 "$RUNS"); do
    echo "run $run of $RUNS" >&2
    rm -rf "$WORK/peers"
    "$PEERS/run-all.sh" "$CORPUS/corpus.utf8.tsv" "$QUERIES" 1 "$WORK/peers" > /dev/null
    for f in "$WORK"/peers/logs/*.1.*; do
        g=$(basename "$f")
        mv "$f" "$WORK/logs/${g/.1./.$run.}"
    done
    [ -n "$BEFORE" ] && qelft qelft-before "$BEFORE" "$run"
    qelft qelft "$BUILD" "$run"
done
rm -rf "$WORK/peers"

python3 - "$PEERS/summarize.py" "$WORK/logs" "$qname" "${BEFORE:+qelft-before}" <<'EOF'
import runpy, sys
summary = runpy.run_path(sys.argv[1])  # the peers' summary, its lists extended in place
for name in [n for n in sys.argv[4:] if n] + ["qelft"]:
    summary["PEERS"].append(name)
    summary["BUILD"][name] = name
summary["main"](sys.argv[2], sys.argv[3])
EOF
