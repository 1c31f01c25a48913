#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Puts the licence line at the top of every source file that lacks it, in the file's own
# comment syntax, after a shebang or XML declaration. Running it twice changes nothing.
#   add-spdx.sh [--check] [FILE...]   (no files: every file git tracks)
#   --check   change nothing; list the files without the line and fail if there are any
set -euo pipefail
ID="SPDX-License-Identifier: BSD-2-Clause"
check=0
if [[ ${1:-} == --check ]]; then check=1; shift; fi

# The comment line for a file, or nothing when the file is not one we mark.
comment_for() {
  local path=$1 name=${1##*/}
  case $name in
    CMakeLists.txt|Makefile|*.cmake|*.cmake.in|*.pc.in|*.sh|*.py|*.pyi|*.toml|*.rules|*.bash)
      echo "# $ID" ;;
    *.cs|*.js|*.ts|*.java) echo "// $ID" ;;
    *.cpp|*.cc|*.hpp) echo "// $ID" ;;
    # C sources and headers a C compiler reads: the comment form every C standard accepts.
    *.c) echo "/* $ID */" ;;
    *.h)
      if [[ $path == include/* || $path == */include/* || $path == examples/* ]] ||
         grep -q '__cplusplus' "$path"; then
        echo "/* $ID */"
      else
        echo "// $ID"
      fi ;;
    *.rc) echo "// $ID" ;;
    *.def) echo "; $ID" ;;
    *.csproj|*.nuspec|*.props|*.targets|*.config) echo "<!-- $ID -->" ;;
    *.[1-9]|*.[1-9].in) echo ".\\\" $ID" ;;
  esac
}

has_line() { head -n 5 "$1" | grep -q "SPDX-License-Identifier:"; }

# How many leading lines must stay first: a shebang, an XML declaration, and a Python
# encoding line, which only counts on the first two lines.
keep_lines() {
  local first second
  { IFS= read -r first || true; IFS= read -r second || true; } <"$1"
  if [[ $first == '#!'* || $first == '<?xml'* ]]; then
    if [[ $second =~ ^[[:space:]]*#.*coding[:=] ]]; then echo 2; else echo 1; fi
  elif [[ $first =~ ^[[:space:]]*#.*coding[:=] ]]; then
    echo 1
  else
    echo 0
  fi
}

add_line() {
  local path=$1 line=$2 tmp keep
  tmp=$(mktemp "$path.spdx.XXXXXX")
  keep=$(keep_lines "$path")
  { head -n "$keep" "$path"; printf '%s\n' "$line"; tail -n +$((keep + 1)) "$path"; } >"$tmp"
  chmod --reference="$path" "$tmp"
  mv "$tmp" "$path"
}

cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
if (($#)); then files=("$@"); else mapfile -t files < <(git ls-files); fi
missing=0
for path in "${files[@]}"; do
  [[ -f $path && ! -L $path ]] || continue
  line=$(comment_for "$path")
  [[ -n $line ]] || continue
  has_line "$path" && continue
  if ((check)); then
    echo "$path"; missing=$((missing + 1))
  else
    add_line "$path" "$line"
  fi
done
if ((check && missing)); then
  echo "$missing file(s) without \"$ID\"" >&2
  exit 1
fi
exit 0
