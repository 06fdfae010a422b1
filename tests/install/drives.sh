#!/bin/sh
# Maps two mounted file systems of different free space as drives of the build's Wine prefix and
# checks that the game folder is proposed on the larger one. Both are far larger than any real disk,
# so C: and Z: lose too, and the larger one takes the later letter, so its letter cannot be why it
# wins. Mounting needs root; without it the check is skipped (exit code 77).
# Usage: drives.sh <build folder> <install_tests.exe>
set -u
build=$1
tests=$2
dosdevices="$build/wineprefix/dosdevices"

[ "$(id -u)" = 0 ] || { echo "skipped: mounting file systems needs root"; exit 77; }

work=$(mktemp -d)
mounted=""
mapped=""
restart_wine() {
  WINEPREFIX="$build/wineprefix" wineserver -k 2>/dev/null
  "$build/wine-boot"
}
cleanup() {
  for link in $mapped; do rm -f "$dosdevices/$link"; done
  for folder in $mounted; do umount "$folder"; done
  rm -rf "$work"
  # Wine learns its drives when it starts; the next tests must not see ours.
  restart_wine
}
trap cleanup EXIT

for size in 50T 100T; do
  mkdir "$work/$size"
  if ! mount -t tmpfs -o "size=$size" kvr_drive "$work/$size" 2>"$work/mount.err"; then
    echo "skipped: cannot mount a tmpfs here: $(cat "$work/mount.err")"
    exit 77
  fi
  mounted="$mounted $work/$size"
done

free=""
for letter in m n o p q r s t u v w x y; do
  [ -e "$dosdevices/$letter:" ] || [ -L "$dosdevices/$letter:" ] || free="$free $letter"
done
set -- $free
[ $# -ge 2 ] || { echo "skipped: no two free drive letters in the prefix"; exit 77; }
smaller=$1
larger=$2
ln -s "$work/50T" "$dosdevices/$smaller:" && mapped="$smaller:"
ln -s "$work/100T" "$dosdevices/$larger:" && mapped="$mapped $larger:"
restart_wine

upper() { echo "$1" | tr a-z A-Z; }
output=$(KVR_INSTALL_TEST_EXPECT_DRIVE="$(upper "$larger"):\\" KVR_INSTALL_TEST_SMALLER_DRIVE="$(upper "$smaller"):\\" \
  "$build/wine-run" "$tests" --gtest_filter=LocationTest.MappedDrivesProposeTheRoomiestFixedOne 2>&1)
status=$?
echo "$output"
[ $status = 0 ] && echo "$output" | grep -q '^\[  PASSED  \] 1 test' && ! echo "$output" | grep -q SKIPPED
