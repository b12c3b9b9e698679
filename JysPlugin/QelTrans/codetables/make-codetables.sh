#!/usr/bin/env bash
# Regenerates ../codetables.inc from the Debian packages' mappings: Tcl's
# encoding files (libtcl8.6) and OpenCC's character lists (libopencc1.1,
# turned into text by opencc_dict of the opencc package).
# Usage: make-codetables.sh [generator] [output]
#   without a generator, makecodetables.cpp is compiled into a scratch folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here/../codetables.inc}
tcl=/usr/share/tcltk/tcl8.6/encoding
opencc=/usr/share/opencc
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
generator=${1:-}
if [ -z "$generator" ]; then
  generator=$scratch/makecodetables
  g++ -std=c++20 -O1 -o "$generator" "$here/makecodetables.cpp"
fi
opencc_dict -i "$opencc/STCharacters.ocd2" -o "$scratch/st.txt" -f ocd2 -t text
opencc_dict -i "$opencc/TSCharacters.ocd2" -o "$scratch/ts.txt" -f ocd2 -t text
"$generator" "$tcl/big5.enc" "$tcl/euc-cn.enc" "$scratch/st.txt" "$scratch/ts.txt" "$here/overrides.txt" "$out"
