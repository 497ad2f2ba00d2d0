#!/usr/bin/env bash
# Runs the whole job on a built-in example, as a user with a frame would:
# a few photos and movies are made, handed over from the suite's browser
# (the stand-in) to Ravelin on a private X server, and written to a FAT
# image that stands for the frame's drive. Prints what landed on the drive
# and saves a screenshot of the window taken during the job.
#
#   tools/run-example.sh [--prefix P] [--out DIR] [--timeout SECONDS]
#
# --prefix runs the program installed in P (cmake --install ... --prefix P)
# instead of the one built in build-rel; --out is where the listing and the
# screenshot go (default: build-rel/example). Everything else lives in a
# temporary folder that is removed at the end, also on failure or Ctrl-C.
# Exits non-zero when the job did not complete.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=""
out=""
timeout=600
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    *) echo "usage: $0 [--prefix P] [--out DIR] [--timeout SECONDS]" >&2; exit 2 ;;
  esac
done

# mkfs.vfat lives in the administrator's folders.
export PATH=$PATH:/usr/sbin:/sbin
say() { printf 'run-example: %s\n' "$*"; }
die() { printf 'run-example: FAILED: %s\n' "$*" >&2; exit 1; }

# Set-up and build happen before anything is started, so that an early
# failure leaves nothing behind.
if [ -z "${RAVELIN_EXAMPLE_INSIDE:-}" ]; then
  "$root/tools/install-deps.sh"
  build=${BUILD_DIR:-$root/build-rel}
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  targets=(ravelin-example-set)
  [ -n "$prefix" ] || targets+=(ravelin Tesvane Quillmere Varnhold QVLMPThumb ravelin-suite-browser
    ravelin-suite-settings ravelin-suite-setup ravelin-reg)
  say "building ${targets[*]} in $build"
  cmake --build "$build" --target "${targets[@]}" -j "${RAVELIN_JOBS:-$(nproc)}" >/dev/null
  export RAVELIN_EXAMPLE_BUILD=$build
  # As root, the frame's mount lives in a mount namespace of its own: no
  # other program of the machine sees it, and it cannot outlive the run.
  if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    RAVELIN_EXAMPLE_INSIDE=1 exec unshare --mount --propagation private "$0" \
      ${prefix:+--prefix "$prefix"} ${out:+--out "$out"} --timeout "$timeout"
  fi
fi
build=${RAVELIN_EXAMPLE_BUILD:-${BUILD_DIR:-$root/build-rel}}
maker="$build/bin/ravelin-example-set"
if [ -n "$prefix" ]; then bin="$prefix/lib/ravelin"; else bin="$build/bin"; fi
[ -x "$bin/ravelin" ] || die "no program in $bin"
out=${out:-$build/example}
mkdir -p "$out"
out=$(cd "$out" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ravelin-example.XXXXXX")
pids=()
mounted=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  if [ -n "$mounted" ]; then
    fusermount -u "$mounted" 2>/dev/null || fusermount -uz "$mounted" 2>/dev/null || true
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A private user: settings, session, machine-wide names, home and
# temporary folder of its own.
for d in registry runtime global home config data cache tmp cwd example; do mkdir -p "$tmp/$d"; done
chmod 700 "$tmp/runtime"
export RAVELIN_REGISTRY_DIR=$tmp/registry XDG_RUNTIME_DIR=$tmp/runtime RAVELIN_GLOBAL_NAMES_DIR=$tmp/global
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache TMPDIR=$tmp/tmp
unset WAYLAND_DISPLAY QT_QPA_PLATFORM RAVELIN_DRIVE_FOLDERS
export TZ=${TZ:-UTC}

say "making the example in $tmp/example"
mapfile -t files < <("$maker" "$tmp/example")
[ ${#files[@]} -gt 0 ] || die "the example could not be made"
mapfile -t expected < <("$maker" --frame-names)
(cd "$tmp/example" && sha256sum -- *) >"$tmp/sources.sha256"

"$bin/ravelin-reg" add 'HKLM\Software\Kelm Corporation\Kelm Fennick' /v LogFlag /t REG_DWORD /d 5 /f >/dev/null
"$bin/ravelin-suite-setup" "$bin" >/dev/null
"$bin/ravelin-suite-settings"

# The frame: a FAT volume in an image file, mounted through FUSE; a plain
# folder offered as a removable drive where FUSE is missing.
mkdir -p "$tmp/FRAME"
drive=$tmp/FRAME
truncate -s 64M "$tmp/frame.img"
mkfs.vfat -n FRAME "$tmp/frame.img" >/dev/null
if [ -w /dev/fuse ] && command -v fusefat >/dev/null &&
  fusefat -o "rw+,fsname=$tmp/frame.img" "$tmp/frame.img" "$drive" 2>"$tmp/fusefat.txt"; then
  mounted=$drive
  say "the frame's drive: a FAT image mounted at $drive"
else
  export RAVELIN_DRIVE_FOLDERS=$drive
  say "FUSE is missing: the frame's drive is the plain folder $drive"
fi

# The window chooses the first drive it finds when it opens: that must be
# the example's frame, never a drive of the user's.
first=$("$maker" --first-drive)
if [ "${first%% *}" != "$drive/" ]; then
  die "Ravelin would write to ${first:-no drive} instead of the example's frame: detach the other drives (USB disks, cards, network and /mnt or /media mounts) or run it in a container"
fi

# A private X server.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb.txt" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || die "Xvfb did not start: $(cat "$tmp/xvfb.txt")"
export DISPLAY=:$(head -n1 "$tmp/display")

# The browser sends the example; it starts Ravelin with the list, as the
# suite does. The program writes its log in its current folder.
log_of() { cat "$tmp"/cwd/Log\(*\).txt 2>/dev/null || true; }
say "handing ${#files[@]} files to Ravelin on display $DISPLAY"
(cd "$tmp/cwd" && exec "$bin/ravelin-suite-browser" --send "${files[@]}") >"$tmp/browser.txt" 2>&1 &
browser=$!
pids+=("$browser")
program=""
for _ in $(seq 300); do
  program=$(pgrep -P "$browser" -x ravelin || true)
  [ -n "$program" ] && break
  sleep 0.1
done
[ -n "$program" ] || die "the browser did not start Ravelin: $(cat "$tmp/browser.txt")"
pids+=("$program")

# The texts that end a job, from the program's string file.
final_pattern=$(for key in MainWritedCount MainTotalErr MainNotSpace MainNotFindLUTEBOX MainWrittingStoped \
  MainCanntWrite MainTypeErr; do
  sed -n "s|.*<key>$key</key><string>\(.*\)</string>.*|\1|p" "$bin/RavelinStrings.xml"
done | sed -e 's/[][\.*^$()+?{}|]/\\&/g' -e 's/%d/[0-9]+/g' | paste -sd'|')

shot=$out/ravelin-during-job.png
rm -f "$shot"
take_shot() {
  local geometry x y w h
  geometry=$(xwininfo -name Ravelin 2>/dev/null) || return 1
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
  w=$(sed -n 's/.*Width: *//p' <<<"$geometry")
  h=$(sed -n 's/.*Height: *//p' <<<"$geometry")
  ffmpeg -nostdin -v error -y -f x11grab -video_size "${w}x${h}" -i "$DISPLAY+$x,$y" -frames:v 1 "$shot"
}

say "waiting for the job to end (at most $timeout s)"
deadline=$((SECONDS + timeout))
ended=""
while [ $SECONDS -lt $deadline ]; do
  if ! kill -0 "$program" 2>/dev/null; then break; fi
  text=$(log_of)
  if [ ! -s "$shot" ] && grep -q "status: Converting" <<<"$text"; then take_shot || true; fi
  ended=$(grep -E "status: ($final_pattern)\$" <<<"${text//$'\r'/}" | tail -n1 | sed 's/.*status: //' || true)
  [ -n "$ended" ] && break
  sleep 0.2
done
[ -s "$shot" ] || take_shot || true

# An installed program must have run on the installed files alone.
from_build=""
if [ -n "$prefix" ] && [ -r "/proc/$program/maps" ]; then
  from_build=$(awk '{ print $6 }' "/proc/$program/maps" | grep -F "$build/" | sort -u | head -n3 || true)
fi

# Closing the browser closes Ravelin 1.5 s later.
kill "$browser" 2>/dev/null || true
for _ in $(seq 300); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program" 2>/dev/null; then
  say "Ravelin did not close after the browser; ending it"
  kill "$program" 2>/dev/null || true
fi

log_of | tr -d '\r' >"$out/ravelin-log.txt"
cp "$tmp/browser.txt" "$out/programs-output.txt"
listing=$out/frame-listing.txt
{
  printf '%-18s %9s  %-24s %-10s %-8s %s\n' NAME SIZE KIND PICTURE FPS DATE
  if [ -d "$drive/QVL" ]; then
    for f in "$drive"/QVL/*; do
      [ -f "$f" ] || continue
      name=$(basename "$f")
      size=$(stat -c %s "$f")
      case "${name,,}" in
        *.avi)
          v=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string,width,height,avg_frame_rate \
            -of default=nw=1 "$f")
          a=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 "$f")
          date=$(ffprobe -v error -show_entries format_tags=date -of default=nw=1:nk=1 "$f")
          date=${date:--}
          rate=$(sed -n 's/avg_frame_rate=//p' <<<"$v")
          fps=$(awk -F/ '{ if ($2 > 0) printf "%.2f", $1 / $2 }' <<<"$rate")
          kind="AVI $(sed -n 's/codec_tag_string=//p' <<<"$v") + ${a:-no audio}"
          picture="$(sed -n 's/width=//p' <<<"$v")x$(sed -n 's/height=//p' <<<"$v")"
          ;;
        *.jpg | *.jpeg)
          mapfile -t t < <(exiftool -s3 -f -n -ImageWidth -ImageHeight -Orientation -DateTimeOriginal "$f")
          kind="JPEG, orientation ${t[2]}"
          picture="${t[0]}x${t[1]}"
          fps="-"
          date=${t[3]}
          ;;
        *) kind="other"; picture="-"; fps="-"; date="-" ;;
      esac
      printf '%-18s %9s  %-24s %-10s %-8s %s\n' "$name" "$size" "$kind" "$picture" "$fps" "$date"
    done
  fi
} >"$listing"
cat "$listing"
[ -s "$shot" ] && say "screenshot of the window during the job: $shot"
say "the program's log: $out/ravelin-log.txt (what the programs wrote: $out/programs-output.txt)"

problems=()
[ -n "$ended" ] || problems+=("the job did not end within $timeout s (no final status text in the log)")
[ -z "$ended" ] || [[ "$ended" == "${#files[@]} items copied." ]] ||
  problems+=("the job ended with \"$ended\" instead of \"${#files[@]} items copied.\"")
for name in "${expected[@]}"; do
  [ -f "$drive/QVL/$name" ] || problems+=("$name is not on the frame's drive")
done
(cd "$tmp/example" && sha256sum --quiet -c "$tmp/sources.sha256") >/dev/null 2>&1 ||
  problems+=("a source file was changed")
[ -z "$from_build" ] || problems+=("the installed program loaded files of the build tree: $from_build")
left=$(find "$tmp/tmp" -mindepth 1 -type f 2>/dev/null | head -n5)
[ -z "$left" ] || problems+=("working files were left behind: $left")
if [ ${#problems[@]} -gt 0 ]; then
  for p in "${problems[@]}"; do printf 'run-example: FAILED: %s\n' "$p" >&2; done
  exit 1
fi
say "the job completed: ${#files[@]} files are on the frame's drive"
