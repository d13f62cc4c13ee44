#!/usr/bin/env bash
# Fails when a C++ file includes a project header from a folder its own folder may not reach,
# names one by anything but its path from the repository root, or lies in a folder the layout
# does not name. Layers (README "Layout"), lowest first: platform < foundation < netlib, secctx
# < hostkit < server, client. include/ (the binary interface) is reachable from every folder and
# includes only itself; the library's frame (netlib/lib) joins netlib and secctx, so it sits above
# them and the rest of netlib/ may not include it; cmake/ holds the version block template compiled
# into every deliverable; tests and bench reach everything.
#
# It reads every C++ source, header and source template git tracks or would track (so a new file
# is checked before it is added), both include forms, after comments and line splices are gone.
# An include that reaches a project file by "..", ".", an absolute path or a macro is refused, and
# so is a symbolic link: either could carry one folder's headers into another.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tree may belong to another user than the one running the tests (a CI checkout read as
# root): only this tree is trusted, for reading its file list.
git() { command git -c safe.directory="$PWD" "$@"; }

if ! why=$(git rev-parse --is-inside-work-tree 2>&1); then
  echo "check-layers: the check reads git's list of files, and git cannot read $(pwd):" >&2
  echo "$why" >&2
  exit 2
fi

# Sets ok to the layers a layer's files may include; fails for a folder the layout does not name.
allowed() {
  case "$1" in
    platform)    ok="platform include" ;;
    foundation)  ok="platform foundation include" ;;
    netlib)      ok="platform foundation netlib include" ;;
    netlib/lib)  ok="platform foundation netlib netlib/lib secctx include" ;;
    secctx)      ok="platform foundation secctx include" ;;
    hostkit)     ok="platform foundation hostkit include" ;;
    server)      ok="platform foundation hostkit server include" ;;
    client)      ok="platform foundation hostkit client include" ;;
    include)     ok="include" ;;
    cmake)       ok="include" ;;
    tests|bench) ok="*" ;;
    *)           return 1 ;;
  esac
}

# Sets the variable named by $2 (default: layer) to the layer a file belongs to; empty for a
# file at the top of the tree.
layer_of() {
  local -n to=${2:-layer}
  case "$1" in
    netlib/lib/*) to=netlib/lib ;;
    */*)          to=${1%%/*} ;;
    *)            to="" ;;
  esac
}

# Sources, headers and their .in templates, in any letter case.
is_cxx() {
  local name=${1##*/}
  name=${name%.[iI][nN]}
  case "${name,,}" in
    *.c | *.cc | *.cp | *.cpp | *.cxx | *.c++ | *.h | *.hh | *.hp | *.hpp | *.hxx | *.h++ | *.inl | *.ipp | *.tcc | *.ixx | \
      *.cppm) return 0 ;;
  esac
  return 1
}

status=0
fail() {
  echo "$1" >&2
  status=1
}

files=()
declare -A topdir=() cxx=()   # the tree's top-level folders; the C++ files read
for dir in platform foundation netlib secctx hostkit server client include cmake tests bench; do
  topdir[$dir]=1
done
while IFS= read -r -d '' file; do
  [ -e "$file" ] || [ -L "$file" ] || continue   # listed by git, deleted here
  case "$file" in */*) topdir["${file%%/*}"]=1 ;; esac
  if [ -L "$file" ]; then
    fail "$file: a symbolic link; a link can carry one folder's headers into another"
    continue
  fi
  if is_cxx "$file"; then
    files+=("$file")
    cxx["$file"]=1
  fi
done < <(git ls-files -z --cached --others --exclude-standard | sort -zu)

for file in "${files[@]}"; do
  layer_of "$file"
  if [ -z "$layer" ]; then
    fail "$file: a C++ file outside every folder of the layout (README \"Layout\")"
  elif ! allowed "$layer"; then
    fail "$file: folder $layer/ is not in the layout (README \"Layout\"); name it there and here"
  fi
done

# Prints file, form (" quoted, < angle, m anything else) and the name, NUL-separated, for every
# include directive; comments, line splices and raw strings are taken out first, as the
# compiler does, so neither a comment inside a directive nor one around it changes what is read.
read_includes() {
  perl -e '
    use strict;
    use warnings;
    local $/ = "\0";
    while (my $file = <STDIN>) {
      chomp $file;
      open(my $fh, "<", $file) or die "check-layers: cannot read $file: $!\n";
      my $text = do { local $/; <$fh> };
      close $fh;
      $text =~ s/\r\n/\n/g;
      $text =~ s/\\[ \t]*\n//g;
      my $out = "";
      pos($text) = 0;
      my $len = length $text;
      while (pos($text) < $len) {
        if ($text =~ /\G[^\/"\x27A-Za-z_0-9.]+/gc) { $out .= substr($text, $-[0], $+[0] - $-[0]); }
        elsif ($text =~ /\G\/\/[^\n]*/gc) { }
        elsif ($text =~ /\G\/\*(.*?)(?:\*\/|\z)/gcs) { $out .= ($1 =~ /\n/) ? "\n" : " "; }
        elsif ($text =~ /\G(?:u8|u|U|L)?R"([^()\\\s"]{0,16})\(.*?(?:\)\1"|\z)/gcs) { $out .= "\"\""; }
        elsif ($text =~ /\G((?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"?)/gc) { $out .= $1; }
        elsif ($text =~ /\G((?:u8|u|U|L)?\x27(?:[^\x27\\\n]|\\.)*\x27?)/gc) { $out .= $1; }
        elsif ($text =~ /\G([A-Za-z_]\w*)/gc) { $out .= $1; }
        elsif ($text =~ /\G(\.?\d(?:[eEpP][+-]|\x27\w|[\w.])*)/gc) { $out .= $1; }
        elsif ($text =~ /\G(.)/gcs) { $out .= $1; }
      }
      for my $line (split /\n/, $out) {
        next unless $line =~ /^[^\S\n]*(?:#|%:)[^\S\n]*(?:include_next|include|import)\b[^\S\n]*(.*?)[^\S\n]*$/;
        my $rest = $1;
        my ($form, $name);
        if ($rest =~ /^"([^"]*)"/) { ($form, $name) = ("\"", $1); }
        elsif ($rest =~ /^<([^>]*)>/) { ($form, $name) = ("<", $1); }
        else { ($form, $name) = ("m", $rest); }
        print "$file\0$form\0$name\0";
      }
    }
  '
}

found=$(mktemp)
trap 'rm -f "$found"' EXIT
if [ ${#files[@]} -gt 0 ]; then
  printf '%s\0' "${files[@]}" | read_includes >"$found" || exit 2
fi
while IFS= read -r -d '' file && IFS= read -r -d '' form && IFS= read -r -d '' inc; do
  layer_of "$file"
  case "$form" in
    '"') shown="\"$inc\"" ;;
    '<') shown="<$inc>" ;;
    *)
      fail "$file: #include $inc names its header by a macro, which the check cannot follow"
      continue
      ;;
  esac
  first=${inc%%/*}
  # An angle include is a system header unless it starts with one of this tree's folders; a
  # path with "..", "." or a leading / is never taken as a system header.
  if [ "$form" = "<" ]; then
    case "/$inc/" in
      *"/../"* | *"/./"* | //*) ;;
      *) [ -n "${topdir[$first]:-}" ] || continue ;;
    esac
  elif [ "$first" = "$inc" ]; then
    case "$inc" in
      ui_*.h) continue ;;   # forms generated beside the program's sources
    esac
  fi
  case "/$inc/" in
    *"/../"* | *"/./"* | //*)
      fail "$file: $shown: include a project header by its plain path from the root (no \"..\", \".\" or leading /)"
      continue
      ;;
  esac
  if [ -z "${cxx[$inc]:-}" ]; then
    fail "$file: $shown names no C++ file of the tree by its path from the repository root"
    continue
  fi
  allowed "$layer" || continue   # already reported: folder not in the layout
  [ "$ok" = "*" ] && continue
  layer_of "$inc" reached
  case " $ok " in
    *" $reached "*) ;;
    *) fail "$file: $layer may not include $shown" ;;
  esac
done <"$found"

if [ $status -ne 0 ]; then
  echo "layering check failed" >&2
fi
exit $status
