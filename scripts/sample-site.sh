#!/usr/bin/env bash
# Lays out the JYScript sample site in SITE_DIR (default BUILD_DIR/site): www
# is a fresh copy of script/site/www, data holds the sample base
# (data/fortunes.qef), which the pages open as ../data/fortunes.qef, outside
# what the host serves. qelsamplebase builds the base from Debian's
# fortunes-zh when it is missing (always with -f).
# Usage: scripts/sample-site.sh BUILD_DIR [SITE_DIR] [-f]
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
site="${2:-$build/site}"
force=()
[ "${3:-}" = -f ] && force=(-f)
mkdir -p "$site"
rm -rf "$site/www"
cp -r "$root/script/site/www" "$site/www"
"$build/qelsamplebase" "${force[@]}" "$site/data"
