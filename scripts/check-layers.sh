#!/usr/bin/env bash
# Fails when a folder includes a project header from a folder above it, or a header by a
# bare name. Layers, lowest first: platform < foundation < netlib, secctx < hostkit <
# server, client. include/ (the binary interface) is reachable from every folder; the
# library's frame (netlib/lib) joins netlib and secctx; tests and bench reach everything.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
  case "$1" in
    platform)    echo "platform include" ;;
    foundation)  echo "platform foundation include" ;;
    netlib)      echo "platform foundation netlib include" ;;
    netlib/lib)  echo "platform foundation netlib secctx include" ;;
    secctx)      echo "platform foundation secctx include" ;;
    hostkit)     echo "platform foundation hostkit include" ;;
    server)      echo "platform foundation hostkit server include" ;;
    client)      echo "platform foundation hostkit client include" ;;
    include)     echo "include" ;;
    *)           echo "*" ;;
  esac
}

status=0
while IFS= read -r -d '' file; do
  dir=$(dirname "$file")
  case "$dir" in
    netlib/lib*) layer=netlib/lib ;;
    *) layer=${dir%%/*} ;;
  esac
  ok=$(allowed "$layer")
  while IFS= read -r inc; do
    [ -z "$inc" ] && continue
    case "$inc" in
      ui_*.h) continue ;;   # forms generated beside the program's sources
    esac
    target=${inc%%/*}
    if [ "$target" = "$inc" ]; then
      echo "$file: \"$inc\" is not included by its path from the repository root" >&2
      status=1
      continue
    fi
    [ "$ok" = "*" ] && continue
    case " $ok " in
      *" $target "*) ;;
      *) echo "$file: $layer may not include \"$inc\"" >&2; status=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find platform foundation netlib secctx hostkit server client include tests bench cmake \
           \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) -print0 2>/dev/null)
if [ $status -ne 0 ]; then
  echo "layering check failed" >&2
fi
exit $status
