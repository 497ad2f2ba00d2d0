#!/bin/sh
# Formats the tree's C++ files in place with the .clang-format at the root.
# With --check it changes nothing and lists the files that would change.
# The generated case table (tools/gen_case_table.py) is left as generated.
set -eu
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
files=$(git ls-files '*.cpp' '*.h' | grep -v '^platform/win32/src/casetable.cpp$')
if [ "${1:-}" = "--check" ]; then
  status=0
  for f in $files; do
    if ! "$CLANG_FORMAT" --style=file "$f" | cmp -s "$f" -; then
      echo "$f"
      status=1
    fi
  done
  exit $status
fi
echo "$files" | xargs "$CLANG_FORMAT" --style=file -i
