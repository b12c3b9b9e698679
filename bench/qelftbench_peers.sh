#!/bin/bash
# The full-text engine beside the shared search peers (oracle, Xapian, SQLite FTS5) on one
# corpus in one run: the peers' own script, then qelftbench under the same timing and logs,
# then the peers' summary with qelft added as a peer.
#
#   bench/qelftbench_peers.sh BUILD_DIR CORPUS_DIR [QUERIES] [RUNS] [WORK_DIR]
#   CORPUS_DIR holds corpus.gbk.tsv and corpus.utf8.tsv (make-corpus.sh);
#   defaults: the shared queries.txt, 3 runs, ./qelft-bench
set -euo pipefail
BUILD=$(realpath "$1")
CORPUS=$(realpath "$2")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=${QEL_BENCH_PEERS:-$ROOT/../shared/bench/peers}
QUERIES=$(realpath "${3:-$PEERS/../queries.txt}")
RUNS=${4:-3}
WORK=$(realpath -m "${5:-qelft-bench}")
mkdir -p "$WORK/logs"

"$PEERS/run-all.sh" "$CORPUS/corpus.utf8.tsv" "$QUERIES" "$RUNS" "$WORK" > "$WORK/peers.md"

qname=$(basename "$QUERIES" .txt)
for run in $(seq 1 "$RUNS"); do
    rm -rf "$WORK/index-qelft"
    /usr/bin/time -v -o "$WORK/logs/qelft.build.$run.time" timeout 600 \
        "$BUILD/bench/qelftbench" build "$CORPUS/corpus.gbk.tsv" "$WORK/index-qelft" > "$WORK/logs/qelft.build.$run.out"
    /usr/bin/time -v -o "$WORK/logs/qelft.$qname.$run.time" timeout 600 \
        "$BUILD/bench/qelftbench" query "$WORK/index-qelft" "$QUERIES" > "$WORK/logs/qelft.$qname.$run.out"
done

python3 - "$PEERS/summarize.py" "$WORK/logs" "$qname" <<'EOF'
import runpy, sys
summary = runpy.run_path(sys.argv[1])  # the peers' summary, its lists extended in place
summary["PEERS"].append("qelft")
summary["BUILD"]["qelft"] = "qelft"
summary["main"](sys.argv[2], sys.argv[3])
EOF
