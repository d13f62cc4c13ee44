#!/usr/bin/env bash
# Tests the layer check itself: for each case below it builds a small throw-away git tree with one
# file added, runs the check there and fails when the check gives the wrong verdict.
# Usage: scripts/test-check-layers.sh [check script]   (default: scripts/check-layers.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$(realpath "${1:-$here/check-layers.sh}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree every case starts from: one header per layer, each including only what it may.
base=$work/base
mkdir -p "$base"/{platform,foundation,netlib/lib,secctx,hostkit,server,client,include,tests,bench,scripts}
printf '#pragma once\n' >"$base/include/I.h"
printf '#pragma once\n#include "include/I.h"\n' >"$base/platform/P.h"
printf '#pragma once\n#include "platform/P.h"\n' >"$base/foundation/F.h"
printf '#pragma once\n#include "foundation/F.h"\n' >"$base/netlib/N.h"
printf '#pragma once\n#include "foundation/F.h"\n' >"$base/secctx/S.h"
printf '#pragma once\n#include "netlib/N.h"\n#include "secctx/S.h"\n' >"$base/netlib/lib/L.h"
printf '#pragma once\n#include "foundation/F.h"\n' >"$base/hostkit/H.h"
printf '#include "hostkit/H.h"\n' >"$base/server/Main.cpp"
printf '#include "hostkit/H.h"\n' >"$base/client/Main.cpp"
printf '#include "server/Main.cpp"\n#include "netlib/lib/L.h"\n' >"$base/tests/T.cpp"
printf '#include "netlib/N.h"\n' >"$base/bench/B.cpp"
printf '#include "netlib/N.h"\n' >"$base/foundation/Net"   # not C++ by its name
cp "$check" "$base/scripts/check-layers.sh"
git -C "$base" init -q
git -C "$base" add -A

# verdict | file added | its text (backslash escapes; "-> target" makes a symbolic link) | case
cases=$(
  cat <<'EOF'
pass|foundation/A.cpp|#include "platform/P.h"\n|a quoted include one layer down
pass|netlib/A.cpp|#include <foundation/F.h>\n|an angle include one layer down
pass|foundation/A.cpp|#include <vector>\n#include <sys/socket.h>\n#include <QWidget>\n#include <gtest/gtest.h>\n|system headers in angle brackets
pass|netlib/lib/A.cpp|#include "secctx/S.h"\n|the library frame joins secctx
pass|netlib/lib/A.cpp|#include "netlib/lib/L.h"\n#include <netlib/N.h>\n|the library frame reaches its own folder and netlib
pass|server/A.cpp|#include <include/I.h>\n#include "ui_Main.h"\n|include/ from anywhere; a generated form
pass|tests/A.cpp|#include "server/Main.cpp"\n|tests reach everything
pass|foundation/A.cpp|// #include "netlib/N.h"\n/* #include <netlib/N.h>\n */\n|a commented-out include
pass|docs/notes.txt|#include "netlib/N.h"\n|a new folder with no C++ file
fail|foundation/A.cpp|#include <netlib/N.h>\n|an angle include up a layer
fail|foundation/A.cpp|#include "platform/../netlib/N.h"\n|.. inside a project include
fail|foundation/A.cpp|#include "../netlib/N.h"\n|an include relative to the file
fail|foundation/A.cpp|#include "/abs/netlib/N.h"\n|an absolute include
fail|foundation/A.cpp|#include <./netlib/N.h>\n|an angle include through .
fail|foundation/A.hpp|#include "netlib/N.h"\n|a .hpp file up a layer
fail|foundation/A.inl|#include "netlib/N.h"\n|an .inl file up a layer
fail|foundation/A.cpp|#include "F.h"\n|a quoted header by its bare name
fail|foundation/A.cpp|#include "foundation/Net"\n|a project file the check does not read
fail|include/A.h|#include "platform/P.h"\n|include/ reaching down
fail|server/A.cpp|#include "netlib/N.h"\n|a program reaching the library
fail|netlib/A.cpp|#include "netlib/lib/L.h"\n|netlib reaching the library frame above it
fail|netlib/A.h|#include <netlib/lib/L.h>\n|netlib reaching the library frame in angle brackets
fail|extra/A.cpp|#include "platform/P.h"\n|a new top-level folder
fail|Main.cpp|#include "platform/P.h"\n|a C++ file at the top of the tree
fail|foundation/A.cpp|#/**/include <netlib/N.h>\n|a comment inside the directive
fail|foundation/A.cpp|%:include <netlib/N.h>\n|the digraph form of #
fail|foundation/A.cpp|#include \\\n"netlib/N.h"\n|a directive split by a line splice
fail|foundation/A.cpp|#define NET "netlib/N.h"\n#include NET\n|an include by a macro
fail|foundation/Up.h|-> ../netlib/N.h|a symbolic link into another folder
EOF
)

wrong=0
n=0
while IFS='|' read -r verdict path text name; do
  n=$((n + 1))
  tree=$work/case$n
  cp -a "$base" "$tree"
  mkdir -p "$(dirname "$tree/$path")"
  case "$text" in
    "-> "*) ln -s "${text#-> }" "$tree/$path" ;;
    *) printf '%b' "$text" >"$tree/$path" ;;
  esac
  git -C "$tree" add -A
  # A failure counts only as the check's own verdict (status 1) on the file added.
  rc=0
  "$tree/scripts/check-layers.sh" >"$tree.log" 2>&1 || rc=$?
  case "$rc" in
    0) got=pass ;;
    1) if grep -qF "$path:" "$tree.log"; then got=fail; else got="fail on another file"; fi ;;
    *) got="status $rc" ;;
  esac
  if [ "$got" != "$verdict" ]; then
    echo "WRONG  $name ($path): expected $verdict, the check said $got" >&2
    sed 's/^/         /' "$tree.log" >&2
    wrong=$((wrong + 1))
  fi
done <<<"$cases"

# The untouched base tree must pass too, or every "fail" above proves nothing.
if ! "$base/scripts/check-layers.sh" >"$work/base.log" 2>&1; then
  echo "WRONG  the base tree fails the check:" >&2
  sed 's/^/         /' "$work/base.log" >&2
  wrong=$((wrong + 1))
fi

if [ $wrong -ne 0 ]; then
  echo "check-layers self-test: $wrong of $n cases wrong" >&2
  exit 1
fi
echo "check-layers self-test: all $n cases right"
