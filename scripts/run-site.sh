#!/usr/bin/env bash
# Serves the JYScript sample site (script/site/www) through qelhost on
# 127.0.0.1:8080. Usage: scripts/run-site.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
ini="$build/site.ini"
cat >"$ini" <<INI
[Server]
Address=127.0.0.1
Port=8080
DocumentRoot=$root/script/site/www
DefaultDocument=index.jy
[VirtualRoots]
[Extensions]
.jy=$build/libJYScript.so
.jys=$build/libJYScript.so
INI
echo "serving $root/script/site/www on http://127.0.0.1:8080/ (Ctrl-C stops)"
exec "$build/qelhost" "$ini"
