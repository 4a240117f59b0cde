#!/usr/bin/env bash
# The README tells a newcomer where the sandbox's installer password, door code and service
# code are set: for each, the file, section and key the settings table reads it from.
#
#   readme_codes_test.sh SOURCE_TREE
set -u
src=$1
fail=0
file_of() {  # kCustomizationFile -> customization.dat
  sed -n "s|^constexpr const char\* $1 = \"\(.*\)\";|\1|p" "$src/runtime/settings.h" | xargs -r basename
}
for name in project_pwd public_pwd service_code; do
  row=$(grep -E "^ *\{\"$name\"," "$src/runtime/settings.cpp")
  [ -n "$row" ] || { echo "no setting $name"; fail=1; continue; }
  file=$(file_of "$(sed -E 's/^ *\{"[^"]*", *([A-Za-z]+),.*/\1/' <<<"$row")")
  section=$(sed -E 's/^ *\{"[^"]*", *[A-Za-z]+, *"([^"]*)".*/\1/' <<<"$row")
  key=$(sed -E 's/^ *\{"[^"]*", *[A-Za-z]+, *"[^"]*", *"([^"]*)".*/\1/' <<<"$row")
  for want in "\"$key\"" "[$section]" "$file"; do
    grep -qF -- "$want" "$src/README.md" || { echo "README lacks $want (setting $name)"; fail=1; }
  done
done
# And how the door code is switched on: the passwords screen of the system settings.
grep -qiE 'door code is off at first start: switch it on' "$src/README.md" ||
  { echo "README does not say how to switch the door code on"; fail=1; }
exit $fail
