#!/usr/bin/env bash
# Serves the JYScript sample site through qelhost on 127.0.0.1:8080 (another
# port: QEL_SITE_PORT). The site is laid out in BUILD_DIR/site by
# scripts/sample-site.sh, which builds the searchable sample base on the
# first run. Usage: scripts/run-site.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
"$(dirname "$0")/sample-site.sh" "$build"
port="${QEL_SITE_PORT:-8080}"
ini="$build/site.ini"
cat >"$ini" <<INI
[Server]
Address=127.0.0.1
Port=$port
DocumentRoot=$build/site/www
DefaultDocument=index.jy
[VirtualRoots]
[Extensions]
.jy=$build/libJYScript.so
.jys=$build/libJYScript.so
INI
echo "serving $build/site/www on http://127.0.0.1:$port/ (search: /search.jy; Ctrl-C stops)"
exec "$build/qelhost" "$ini"
