#!/bin/sh
# The layer rule of docs/layout.md: a file under src/<layer>/ includes
# only files of its own layer and of the layers listed before it, and only a
# unit test (*_test.cc) includes the test support of testing/. Prints each
# include that breaks the rule (file:line: the include) and fails if any does.
#
# Usage: scripts/check_layers.sh [source folder]   (default: the repository)
set -eu
root=${1:-"$(dirname "$0")/.."}
cd "$root"
# From the bottom up, as docs/layout.md lists them.
layers="base config card dialog pipeline endpoints transport autostart doctor app"
find src -type f \( -name '*.h' -o -name '*.cc' -o -name '*.in' \) | sort |
  xargs awk -v layers="$layers" '
    BEGIN {
      n = split(layers, names, " ")
      for (i = 1; i <= n; i++) rank[names[i]] = i
      bad = 0
    }
    FNR == 1 {
      split(FILENAME, part, "/")
      own = part[2]
      test = FILENAME ~ /_test\.cc$/
      if (!(own in rank)) {
        print FILENAME ": the folder is not a layer of docs/layout.md"
        bad = 1
      }
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      line = $0
      sub(/^[^"]*"/, "", line)
      sub(/".*$/, "", line)
      slash = index(line, "/")
      if (slash == 0) next
      to = substr(line, 1, slash - 1)
      if (to == "testing") {
        if (!test) {
          print FILENAME ":" FNR ": " line ": test support in code that ships"
          bad = 1
        }
      } else if (!(to in rank)) {
        next
      } else if (own in rank && rank[to] > rank[own]) {
        print FILENAME ":" FNR ": " line ": " own " may not use " to ", a layer above it"
        bad = 1
      }
    }
    END { exit bad }
  '
