#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program under a headless Wayland compositor (weston), on Qt's Wayland platform: it
# starts, shows its window, opens a list named on the command line, and F2, F4, Ctrl+S and
# Alt+F4 are pressed through the program's test hook (no tool types into a headless weston);
# both files must come out as on X, and the exit code be 0. Escape cancels a long F2, and the
# find bar, Ctrl+G and the zoom keys work. Where an X display is named too,
# the program takes X (XWayland). Exit code 77 (skipped) when weston
# or Qt's Wayland plugin is missing or weston cannot start here.
#
#   e2e_wayland.sh VELTRAN WORK_DIR
set -uo pipefail

VELTRAN=$(realpath -- "${1:?usage: e2e_wayland.sh VELTRAN WORK_DIR}")
WORK=${2:?usage: e2e_wayland.sh VELTRAN WORK_DIR}
ROAD=$(cd "$(dirname "${BASH_SOURCE[0]}")/road" && pwd)
readonly SKIP=77

skip() {
    printf '[wayland] SKIPPED: %s\n' "$*"
    exit "$SKIP"
}

fail() {
    printf '[wayland] FAIL: %s\n' "$*" >&2
    [ -s "$WORK/veltran.log" ] && sed 's/^/    /' "$WORK/veltran.log" >&2
    printf '[wayland] files kept in %s\n' "$WORK" >&2
    exit 1
}

command -v weston >/dev/null || skip "weston is not installed (Debian package weston)"
rm -rf "$WORK" && mkdir -p "$WORK/run" "$WORK/road" && chmod 700 "$WORK/run"

WESTON_PID=""
cleanup() {
    if [ -n "$WESTON_PID" ] && kill -0 "$WESTON_PID" 2>/dev/null; then
        kill "$WESTON_PID" 2>/dev/null
        wait "$WESTON_PID" 2>/dev/null
    fi
}
trap cleanup EXIT

# A runtime folder and a socket of its own, so parallel runs and a real session stay apart.
export XDG_RUNTIME_DIR=$WORK/run
socket=veltran-e2e
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
    >"$WORK/weston.log" 2>&1 &
WESTON_PID=$!
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "$WESTON_PID" 2>/dev/null || break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] ||
    skip "headless weston did not start here: $(tail -n 3 "$WORK/weston.log" | tr '\n' ' ')"

# The program on Wayland in FOLDER with the list LIST open and the test hook's KEYS pressed;
# it must end with exit code 0. A headless weston has no seat, and Qt's Wayland input method
# then crashes on a key release in a line edit (it asks the missing seat for its text input),
# so no input method is loaded: a real session always has a seat.
run_keys() {
    env -u DISPLAY --chdir="$1" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland QT_IM_MODULE=none \
        VELTRAN_TEST_KEYS="$3" timeout 600 "$VELTRAN" "$2" >"$WORK/veltran.log" 2>&1
    local rc=$?
    grep -q 'platform plugin "wayland"' "$WORK/veltran.log" &&
        skip "Qt's Wayland plugin is missing or failed (Debian package qt6-wayland)"
    [ "$rc" -eq 0 ] || fail "with keys '$3' the program exited with code $rc, expected 0"
}

cp "$ROAD/list.txt" "$WORK/road/list.txt"
run_keys "$WORK/road" list.txt "F2 F4 Ctrl+S Alt+F4"
for pair in "Результат list.txt:expected-result.txt" "Информация list.txt:expected-report.txt"; do
    got="$WORK/road/${pair%%:*}"
    [ -f "$got" ] || fail "${pair%%:*} was not saved"
    cmp -s "$got" "$ROAD/${pair#*:}" || fail "${pair%%:*} differs from ${pair#*:}"
done

# Escape during a long F2 cancels it: the result and report panes stay as they were (empty),
# and the keys after it still work.
mkdir -p "$WORK/long"
awk 'BEGIN { for (i = 0; i < 200000; i++) printf "line %d\r\n", i }' >"$WORK/long/long.txt"
run_keys "$WORK/long" long.txt "F2 Escape Ctrl+S Alt+F4"
for name in "Результат long.txt" "Информация long.txt"; do
    [ -f "$WORK/long/$name" ] || fail "$name was not saved after Escape"
    [ -s "$WORK/long/$name" ] && fail "$name is not empty: Escape did not cancel F2"
done

# Ctrl+F finds as the text is typed and Return goes on; Escape gives the pane the focus with
# the match selected, F3 goes round the end; Ctrl+G goes to a line; the zoom keys take; what
# is typed over the match and at the line shows in F2's result.
mkdir -p "$WORK/find"
printf 'pear\r\napple\r\npear\r\nplum\r\n' >"$WORK/find/find.txt"
run_keys "$WORK/find" find.txt \
    "Ctrl+F p e a r Return Escape F3 f i g Ctrl+G Ctrl+A 4 Return k i w i Ctrl++ Ctrl+- Ctrl+0 F2 F4 Ctrl+S Alt+F4"
printf 'fig\r\napple\r\npear\r\nkiwiplum\r\n' >"$WORK/find/expected.txt"
[ -f "$WORK/find/Результат find.txt" ] || fail "the result of the find step was not saved"
cmp -s "$WORK/find/Результат find.txt" "$WORK/find/expected.txt" ||
    fail "after the find keys the result differs from $WORK/find/expected.txt"
# With an X display named as well, as XWayland names one, the program takes X: here an
# unreachable one, so the failure names it.
env -u QT_QPA_PLATFORM WAYLAND_DISPLAY="$socket" DISPLAY=:4097 timeout 600 "$VELTRAN" \
    >"$WORK/veltran.log" 2>&1
rc=$?
[ "$rc" -eq 1 ] && grep -q 'could not connect to display :4097' "$WORK/veltran.log" ||
    fail "with DISPLAY and WAYLAND_DISPLAY set the program did not take X (exit code $rc)"
echo "[wayland] passed"
