#!/usr/bin/env bash
# Lays out the JYScript sample site in BUILD_DIR/site: www is a fresh copy of
# script/site/www, data holds the sample base (data/fortunes.qef), which the
# pages open as ../data/fortunes.qef, outside what the host serves. The base
# is built by qelsamplebase from Debian's fortunes-zh on the first run only.
# Usage: scripts/sample-site.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
site="$build/site"
mkdir -p "$site"
rm -rf "$site/www"
cp -r "$root/script/site/www" "$site/www"
"$build/qelsamplebase" "$site/data"
