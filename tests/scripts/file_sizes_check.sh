#!/usr/bin/env bash
# No source file, header, test, benchmark or script of the project grows past
# 700 lines: a file that long holds more than one thing and is split by what
# it does. Prints each file over the bound. Works in a clone and in a source
# export without git.
set -euo pipefail
root=$1
source "$(dirname "$0")/source_files.sh"
cd "$root"
over=$(tandro_source_files "$root" src standin tests bench fuzz scripts cmake |
  grep -zE '\.(cpp|h|py|sh|cmake)$|^scripts/[^./]+$|CMakeLists\.txt$' |
  xargs -0 -r wc -l | awk '$2 != "total" && $1 > 700 { print "over 700 lines: " $2 " (" $1 ")" }')
if [[ -n $over ]]; then
  echo "$over" >&2
  exit 1
fi
