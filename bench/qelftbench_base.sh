#!/bin/bash
# Full-text indexing through a native base beside SQLite FTS5 (bigrams) in one run: the corpus
# put into a base record by record at the default settings, again through RebuildTextIndex,
# the policy's counts over the first 25,000 records (the corpus four times), the queries
# through SearchForText; then the FTS5 peer's build and queries over the same corpus, and the
# ratios.
#
#   bench/qelftbench_base.sh BUILD_DIR CORPUS_DIR [QUERIES] [WORK_DIR]
#   CORPUS_DIR holds corpus.gbk.tsv and corpus.utf8.tsv (make-corpus.sh);
#   defaults: the shared queries.txt, ./qelft-base-bench
set -euo pipefail
BUILD=$(realpath "$1")
CORPUS=$(realpath "$2")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=${QEL_BENCH_PEERS:-$ROOT/../shared/bench/peers}
QUERIES=$(realpath "${3:-$PEERS/../queries.txt}")
WORK=$(realpath -m "${4:-qelft-base-bench}")
BENCH="$BUILD/bench/qelftbench"
rm -rf "$WORK"
mkdir -p "$WORK/bin" "$WORK/one" "$WORK/rebuild" "$WORK/policy"
g++ -O2 -std=c++17 -o "$WORK/bin/fts5_bench" "$PEERS/fts5_bench.cpp" -lsqlite3

"$BENCH" basebuild "$CORPUS/corpus.gbk.tsv" "$WORK/one/books.QEF" | tee "$WORK/one.out"
"$BENCH" basebuild "$CORPUS/corpus.gbk.tsv" "$WORK/rebuild/books.QEF" --rebuild | tee "$WORK/rebuild.out"
"$BENCH" basebuild "$CORPUS/corpus.gbk.tsv" "$WORK/policy/books.QEF" --copies 4 | grep POLICY | tee "$WORK/policy.out"
"$BENCH" basequery "$WORK/one/books.QEF" "$QUERIES" > "$WORK/qel.query.out"
"$WORK/bin/fts5_bench" build bigram "$CORPUS/corpus.utf8.tsv" "$WORK/fts5.db" | tee "$WORK/fts5.build.out"
"$WORK/bin/fts5_bench" query bigram "$WORK/fts5.db" "$QUERIES" > "$WORK/fts5.query.out"

python3 - "$WORK" <<'EOF'
import re, sys
w = sys.argv[1]
def field(path, name):
    m = re.search(name + r" ([0-9.]+)", open(path).read())
    return float(m.group(1))
def total(path):
    for line in open(path):
        if line.startswith("TOTAL"):
            return float(line.split("\t")[2])
def answers(path):
    out = {}
    for line in open(path):
        p = line.rstrip("\n").split("\t")
        if p[0] == "Q":
            out[int(p[1])] = (p[3], p[4])
    return out
qel_one = field(w + "/one.out", "add_ms") + field(w + "/one.out", "index_ms")
qel_rebuild = field(w + "/rebuild.out", "add_ms") + field(w + "/rebuild.out", "index_ms")
fts = field(w + "/fts5.build.out", "index_ms") + field(w + "/fts5.build.out", "optimize_ms")
qq, fq = total(w + "/qel.query.out"), total(w + "/fts5.query.out")
opened = [l for l in open(w + "/qel.query.out") if l.startswith("OPEN")][0].split("\t")
a, b = answers(w + "/qel.query.out"), answers(w + "/fts5.query.out")
same = sum(1 for n in a if n in b and a[n] == b[n])
print("| step | QEL base | FTS5 bigram | QEL / FTS5 |")
print("|---|---|---|---|")
print("| build, one record at a time (ms) | %.0f | %.0f | %.2f |" % (qel_one, fts, qel_one / fts))
print("| build, records then RebuildTextIndex (ms) | %.0f | %.0f | %.2f |" % (qel_rebuild, fts, qel_rebuild / fts))
print("| queries, TOTAL (ms) | %.1f | %.1f | %.2f |" % (qq, fq, qq / fq))
print("| opening the index, as each SearchForText does (ms over %s openings, measured apart) | %.1f | - | - |" % (opened[1], float(opened[2])))
print("same hit count and set as FTS5: %d of %d queries" % (same, len(a)))
EOF
