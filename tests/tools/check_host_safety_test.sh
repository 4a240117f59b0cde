#!/usr/bin/env bash
# The host-safety check must fail on a planted call outside board/ and pass without it.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/board" "$work/net" "$work/tools"
cp "$src/tools/check-host-safety" "$work/tools/"
printf 'void ok() { int reboot_count = 0; (void)reboot_count; }\n' > "$work/net/clean.cpp"
printf '#include <cstdlib>\nvoid f() { system("reboot"); }\n' > "$work/board/allowed.cpp"
"$work/tools/check-host-safety" "$work" >/dev/null || { echo "clean tree refused"; exit 1; }

cases=(
  'void f() { system("reboot"); }'
  'void f() { std::system("ls"); }'
  'void f() { popen("ifconfig eth0", "r"); }'
  'void f() { execl("/bin/sh", "sh", nullptr); }'
  'void f() { fork(); }'
  'void f() { reboot(0); }'
  'void f() { settimeofday(nullptr, nullptr); }'
  'void f() { clock_settime(0, nullptr); }'
  'int fd = open("/dev/watchdog", 1);'
  'const char* p = "/mnt/nand1-2/working";'
  'const char* q = "/proc/sys/vm/drop_caches";'
)
for c in "${cases[@]}"; do
  printf '%s\n' "$c" > "$work/net/planted.cpp"
  if "$work/tools/check-host-safety" "$work" >/dev/null; then
    echo "not caught: $c"; exit 1
  fi
done
rm "$work/net/planted.cpp"
# The board layer may open devices by name.
printf 'int g() { return board_open("/dev/fb0", 2); }\n' > "$work/net/ok2.cpp"
"$work/tools/check-host-safety" "$work" >/dev/null || { echo "board_open refused"; exit 1; }
echo "host-safety check catches ${#cases[@]} planted calls"
