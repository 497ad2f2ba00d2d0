#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and checks that the program
# there stands on its own: every file of the program's folder, the command,
# the desktop entry and the icon are there, every library is found, no run
# path names the build tree or the current folder, and (unless
# --layout-only) the built-in example runs against the installed program,
# which must load nothing of the build tree. The prefix is removed afterwards.
#
#   tools/check-install.sh [--layout-only] [BUILD]      (BUILD: build-rel)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
layout_only=""
if [ "${1:-}" = "--layout-only" ]; then layout_only=1; shift; fi
build=$(cd "${1:-$root/build-rel}" && pwd)

prefix=$(mktemp -d "${TMPDIR:-/tmp}/ravelin-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
problems=()
cmake --install "$build" --prefix "$prefix" >/dev/null

folder=$prefix/lib/ravelin
for f in ravelin ravelin-suite-browser ravelin-suite-settings ravelin-suite-setup ravelin-reg QVLMPThumb \
  libplatform.so librysuite.so libzucommon.so Tesvane.so Varnhold.so suite/Quillmere.so suite/Version.txt \
  RavelinStrings.xml; do
  [ -e "$folder/$f" ] || problems+=("lib/ravelin/$f is not installed")
done
[ -x "$prefix/bin/ravelin" ] || problems+=("bin/ravelin is missing")
desktop=$prefix/share/applications/ravelin.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/ravelin.svg
[ -f "$desktop" ] || problems+=("the desktop entry is missing")
if [ -f "$desktop" ]; then
  exec_path=$(sed -n 's/^Exec=//p' "$desktop")
  icon_path=$(sed -n 's/^Icon=//p' "$desktop")
  [ "$exec_path" = "$folder/ravelin" ] || problems+=("the desktop entry starts $exec_path")
  [ "$icon_path" = "$icon" ] || problems+=("the desktop entry shows $icon_path")
fi
if ! xmllint --noout "$icon" 2>/dev/null; then problems+=("the icon is not a well-formed SVG file"); fi

while IFS= read -r f; do
  file "$f" | grep -q ELF || continue
  missing=$(ldd "$f" 2>/dev/null | grep "not found" || true)
  [ -z "$missing" ] || problems+=("${f#"$prefix"/}: $missing")
  runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  case ":$runpath:" in
    *"$build"* | *::*) problems+=("${f#"$prefix"/} has the run path \"$runpath\"") ;;
  esac
done < <(find "$folder" -type f)

if [ ${#problems[@]} -gt 0 ]; then
  for p in "${problems[@]}"; do printf 'check-install: FAILED: %s\n' "$p" >&2; done
  exit 1
fi
echo "check-install: the program's folder in $prefix stands on its own"
[ -n "$layout_only" ] && exit 0
BUILD_DIR=$build "$root/tools/run-example.sh" --prefix "$prefix" --out "$build/example-installed"
