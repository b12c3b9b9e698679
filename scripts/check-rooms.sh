#!/bin/sh
# Fails when a file of the full-text engine includes a room above its own.
# Rooms from the bottom up: text, dict, index, search, manage. A shared test helper in
# testutil counts as high as the highest room it includes itself, and only
# tests include it. Nothing sits in fulltext/ outside a room.
# Usage: scripts/check-rooms.sh [project root]
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

rank() {
  case $1 in
    text) echo 1 ;;
    dict) echo 2 ;;
    index) echo 3 ;;
    search) echo 4 ;;
    manage) echo 5 ;;
    *) echo 0 ;;
  esac
}

# The rooms a file includes, one a line ("testutil/NAME" for a helper).
included() {
  sed -n 's|^#include "fulltext/\([a-z]*\)/\([^"]*\)".*|\1 \2|p' "$1"
}

# The rank of a test helper: the highest room among its own includes.
helper_rank() {
  best=0
  for room in $(included "fulltext/testutil/$1" | cut -d' ' -f1); do
    r=$(rank "$room")
    [ "$r" -gt "$best" ] && best=$r
  done
  echo $best
}

bad=0
for file in $(find fulltext -type f \( -name '*.h' -o -name '*.cpp' \) | sort); do
  room=$(echo "$file" | cut -d/ -f2)
  own=$(rank "$room")
  if [ "$room" != testutil ] && [ "$own" -eq 0 ]; then
    echo "$file: not in a room (text, dict, index, search, manage, testutil)"
    bad=1
    continue
  fi
  included "$file" | while read -r to name; do
    if [ "$to" = testutil ]; then
      case $file in
        *_test.cpp | fulltext/testutil/*) ;;
        *) echo "$file: only tests include fulltext/testutil/$name" ; exit 1 ;;
      esac
      r=$(helper_rank "$name")
    else
      r=$(rank "$to")
      if [ "$r" -eq 0 ]; then
        echo "$file: includes fulltext/$to/$name outside the rooms"
        exit 1
      fi
    fi
    if [ "$room" != testutil ] && [ "$r" -gt "$own" ]; then
      echo "$file ($room) includes fulltext/$to/$name from a room above it"
      exit 1
    fi
  done || bad=1
done
[ $bad -eq 0 ] && echo "fulltext rooms: every include reaches down or sideways"
exit $bad
