#!/usr/bin/env bash
# Installs the Debian packages a build needs, only those that are missing.
# Usage: scripts/install-deps.sh [test|bench|fuzz]
set -euo pipefail
want=(g++ cmake make pkg-config bison libgtest-dev libgmock-dev zlib1g-dev libcpp-httplib-dev curl libboost-dev)
want+=(unixodbc unixodbc-dev libsqliteodbc sqlite3 odbc-postgresql)  # platform ODBC classes and their tests
want+=(tzdata)  # script date functions tested in several time zones
want+=(catdoc unrtf poppler-utils)  # the document converters' programs
want+=(liburiparser-dev)  # address resolution of the metadata-search client's link rewriting
want+=(libpcre2-dev)  # the file-transfer client's regular expressions (connection URIs)
want+=(libcurl4-openssl-dev)  # the script library's DownloadURL
want+=(openjdk-17-jdk-headless)  # the plug-ins' Java native methods and their JVM tests
want+=(python3-aiosmtpd)  # the SMTP client's real peer in the mail tests
want+=(dovecot-pop3d)  # the POP3 client's real peer, run by the mail tests in a scratch folder
want+=(libshp-dev)  # shapelib's DBF writer, the cross-check of QelTrans's DBF reader
want+=(libssl-dev)  # hashed passwords of the user table; SHA-256 in the file-transfer stand-in
want+=(libtcl8.6 opencc)  # the mappings QelTrans's Big5 and GB2312 tables are generated from
want+=(python3-pyftpdlib)  # the FTP back end's real peer, started by its tests on 127.0.0.1
want+=(fortunes-zh)  # the Chinese texts of the sample site's base (make run, the site's tests)
if [ "${1:-test}" = test ]; then
  want+=(chromium fonts-wqy-microhei)  # the sample site's test in a real browser (headless), with Chinese glyphs for its screenshot
fi
if [ "${1:-test}" = bench ]; then
  want+=(libsqlite3-dev wrk nginx php-cli)
  want+=(php-sqlite3)  # PDO SQLite, the ODBC page bench's PHP peer
  want+=(php-fpm)  # PHP pages behind nginx, the peer of the page-host benches over bases
  want+=(libshp-dev)  # shapelib's DBF reader, the dBase bench's peer
  want+=(linux-perf valgrind)  # profiles of the JYScript bench (cpu-clock samples, callgrind instruction counts)
  want+=(libxapian-dev time)  # full-text peers and their timing
  want+=(strace)  # system-call counts of the block-cache benches
  want+=(libcrypto++-dev libssl-dev)  # the cipher bench's peers (IDEA and TEA, DES)
  want+=(postgresql libpq-dev)  # the database server bench's peer, through libpq
fi
if [ "${1:-test}" = fuzz ]; then  # longer fuzz runs by hand (fuzz/README.md)
  want+=(afl++)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The mail tests run a dovecot of their own; the package's system-wide one stays off.
if [[ " ${missing[*]} " == *" dovecot-pop3d "* ]]; then
  { $sudo systemctl disable --now dovecot.service || $sudo service dovecot stop; } >/dev/null 2>&1 || true
fi
