#!/usr/bin/env bash
# The layer check passes on a copy of the tree, fails on each include planted against the
# stacking of the folders, and lets the includes the stacking allows through.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folders=(board runtime net access media gui menugui vorn launcher lumivex)
mkdir -p "$work/tools"
cp "$src/tools/check-layers" "$work/tools/"
for d in "${folders[@]}"; do cp -r "$src/$d" "$work/$d"; done
"$work/tools/check-layers" "$work" >/dev/null || { echo "copy of the tree refused"; exit 1; }

# file|include line
refused=(
  'board/planted.cpp|#include "runtime/log.h"'
  'runtime/planted.cpp|#include "gui/lcd.h"'
  'runtime/planted.h|  #  include "net/udp.h"'
  'runtime/planted.cpp|#include "../net/udp.h"'
  'net/planted.cpp|#include "media/fm1188_ops.h"'
  'access/planted.cpp|#include "media/fm1188_ops.h"'
  'media/planted.cpp|#include "gui/win_main.h"'
  'gui/planted.cpp|#include "menugui/menugui.h"'
  'menugui/planted.cpp|#include "vorn/install_hooks.h"'
  'net/planted.cpp|#include "launcher/launcher.h"'
  'launcher/planted.cpp|#include "net/udp.h"'
  'lumivex/planted.cpp|#include "gui/lcd.h"'
  'lumivex/planted.cpp|#include "launcher/launcher.h"'
)
allowed=(
  'vorn/planted.cpp|#include "menugui/menugui.h"'
  'access/planted.cpp|#include "net/udp.h"'
  'net/planted.cpp|#include "access/planted.h"'
  'media/planted.cpp|#include "lumivex/video_block.h"'
  'launcher/planted.cpp|#include "runtime/log.h"'
  'gui/planted.cpp|#include "win_main.h"'
  'runtime/planted.cpp|#include <net/if.h>'
  'runtime/planted.cpp|// #include "gui/lcd.h" is what a lower folder never does'
)
plant() {
  local file=${1%%|*} line=${1#*|}
  printf '%s\nint planted_%s;\n' "$line" "$RANDOM" > "$work/$file"
  echo "$work/$file"
}
for c in "${refused[@]}"; do
  f=$(plant "$c")
  if "$work/tools/check-layers" "$work" >/dev/null; then echo "not caught: $c"; exit 1; fi
  rm "$f"
done
for c in "${allowed[@]}"; do
  f=$(plant "$c")
  "$work/tools/check-layers" "$work" >/dev/null || { echo "refused: $c"; exit 1; }
  rm "$f"
done
echo "layer check catches ${#refused[@]} planted includes and allows ${#allowed[@]}"
