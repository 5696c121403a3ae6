#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives the program in a real X window on a private Xvfb server (no window manager, so
# the window's outer geometry is the X window's own) with xdotool.
#
#   e2e_window.sh VELTRAN X11_SHOT [WORK_DIR]
#
# Each step is a function named step_*; STEPS at the bottom lists them in order. A step
# reports a fault with `fail`, which ends the run; the trap stops the program and Xvfb.
# Screenshots and the program's output stay in WORK_DIR.
set -uo pipefail

VELTRAN=${1:?usage: e2e_window.sh VELTRAN X11_SHOT [WORK_DIR]}
X11_SHOT=${2:?usage: e2e_window.sh VELTRAN X11_SHOT [WORK_DIR]}
WORK=${3:-$(mktemp -d)}
mkdir -p "$WORK" && rm -f "$WORK"/*.png "$WORK"/*.log

readonly TITLE="Вельтран"
readonly LEFT=227 TOP=113 MIN_W=450 MIN_H=380

DISPLAY_NUM=""
XVFB_PID=""
APP_PID=""
WIN=""
CURRENT_STEP=""

# Regions inside the window, in window pixels, well inside each pane so that the labels,
# borders, scroll bars and a menu bar of a few pixels more or less stay out of them.
readonly SOURCE_REGION=12,52,190,95
readonly RESULT_REGION=12,215,190,85
readonly REPORT_REGION=232,62,180,235

# --- helpers ---------------------------------------------------------------------------

log() { printf '[e2e] %s\n' "$*"; }

fail() {
    printf '[e2e] FAIL in %s: %s\n' "${CURRENT_STEP:-setup}" "$*" >&2
    if [ -s "$WORK/veltran.log" ]; then
        printf '[e2e] program output:\n' >&2
        sed 's/^/    /' "$WORK/veltran.log" >&2
    fi
    printf '[e2e] files kept in %s\n' "$WORK" >&2
    exit 1
}

cleanup() {
    if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
        kill "$APP_PID" 2>/dev/null
        wait_until 3 not_running "$APP_PID" || kill -9 "$APP_PID" 2>/dev/null
    fi
    if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_until SECONDS COMMAND...: retries COMMAND every 0.1 s until it succeeds.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

not_running() { ! kill -0 "$1" 2>/dev/null; }

xdo() { DISPLAY=":$DISPLAY_NUM" xdotool "$@"; }

# find_window REGEX [SECONDS]: prints the id of the first window whose name matches.
find_window() {
    DISPLAY=":$DISPLAY_NUM" timeout "${2:-10}" xdotool search --sync --name "$1" 2>/dev/null |
        head -n 1
}

# Sets X, Y, WIDTH, HEIGHT of window $1.
window_geometry() {
    local out
    out=$(xdo getwindowgeometry --shell "$1") || return 1
    eval "$(printf '%s\n' "$out" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$')"
}

geometry_is() { # WIN W H
    window_geometry "$1" && [ "$WIDTH" -eq "$2" ] && [ "$HEIGHT" -eq "$3" ]
}

# shot NAME [--crop X,Y,W,H]: screenshot of the main window into $WORK/NAME.png; prints
# "blank" or "content", or "error" when the grab failed.
shot() {
    local name=$1 out
    shift
    if out=$(DISPLAY=":$DISPLAY_NUM" "$X11_SHOT" --window "$WIN" "$@" "$WORK/$name.png" \
        2>>"$WORK/x11_shot.log"); then
        printf '%s\n' "${out%% *}"
    else
        printf 'error\n'
    fi
}

# expect_region NAME REGION blank|content: one pane's area looks empty or drawn on.
expect_region() {
    local got
    got=$(shot "$1" --crop "$2")
    [ "$got" = "$3" ] || fail "$1: expected the area $2 to be $3, it is $got (see $WORK/$1.png)"
}

app_alive() { [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; }

require_app() { app_alive || fail "the program is no longer running"; }

# type_lines LINE...: types each line into the focused control, Enter between them.
type_lines() {
    local first=1 line
    for line in "$@"; do
        [ "$first" -eq 1 ] || xdo key Return
        first=0
        xdo type --delay 15 -- "$line"
    done
}

# --- steps -----------------------------------------------------------------------------

step_start_display() {
    # -displayfd lets the server take the first free number itself and write it once it
    # accepts clients, so parallel runs cannot race for the same display.
    : >"$WORK/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_until 15 grep -q '^[0-9][0-9]*$' "$WORK/display" ||
        fail "Xvfb did not start within 15 s: $(tail -n 3 "$WORK/xvfb.log")"
    DISPLAY_NUM=$(head -n 1 "$WORK/display")
    wait_until 5 xdo getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb on :$DISPLAY_NUM takes no clients"
    log "Xvfb on :$DISPLAY_NUM"
}

step_start_program() {
    # xcb even when the caller exported the offscreen platform for the unit tests.
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb "$VELTRAN" >"$WORK/veltran.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^$TITLE\$" 15)
    [ -n "$WIN" ] || { require_app; fail "no window named '$TITLE' appeared within 15 s"; }
    log "window $WIN, pid $APP_PID"
}

step_check_title() {
    local name
    name=$(xdo getwindowname "$WIN") || fail "cannot read the window's name"
    [ "$name" = "$TITLE" ] || fail "window title is '$name', expected '$TITLE'"
}

step_check_start_geometry() {
    wait_until 5 geometry_is "$WIN" "$MIN_W" "$MIN_H"
    window_geometry "$WIN" || fail "cannot read the window's geometry"
    [ "$WIDTH" -eq "$MIN_W" ] && [ "$HEIGHT" -eq "$MIN_H" ] ||
        fail "window is ${WIDTH}x$HEIGHT, expected ${MIN_W}x$MIN_H"
    [ "$X" -eq "$LEFT" ] && [ "$Y" -eq "$TOP" ] ||
        fail "window is at $X,$Y, expected $LEFT,$TOP"
}

step_type_source() {
    # Without a window manager nobody activates the window; the source pane must then
    # hold the focus inside it.
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    type_lines apple pear apple plum
    wait_until 5 region_has_content source "$SOURCE_REGION" ||
        fail "the typed lines did not show in the source pane (see $WORK/source.png)"
    expect_region result_before "$RESULT_REGION" blank
    expect_region report_before "$REPORT_REGION" blank
}

region_has_content() { [ "$(shot "$1" --crop "$2")" = content ]; }

step_filter() {
    xdo key F2
    wait_until 5 region_has_content result_after "$RESULT_REGION" ||
        { require_app; fail "F2 left the result pane empty (see $WORK/result_after.png)"; }
    expect_region report_after "$REPORT_REGION" content
    require_app
    [ -n "$(find_window "^$TITLE\$" 2)" ] || fail "the window is gone after F2"
}

step_screenshot() {
    [ "$(shot window)" = content ] || fail "the window's screenshot is blank (see $WORK/window.png)"
}

step_minimum_size() {
    # 300x500 first: the height sticks, so a later 450x380 proves the second request
    # was seen and answered rather than never arriving.
    xdo windowsize "$WIN" 300 500
    wait_until 5 geometry_is "$WIN" "$MIN_W" 500 ||
        fail "after sizing to 300x500 the window is ${WIDTH}x$HEIGHT, expected ${MIN_W}x500"
    xdo windowsize "$WIN" 300 200
    wait_until 5 geometry_is "$WIN" "$MIN_W" "$MIN_H" ||
        fail "after sizing to 300x200 the window is ${WIDTH}x$HEIGHT, expected ${MIN_W}x$MIN_H"
    require_app
}

step_close_with_alt_f4() {
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    xdo key alt+F4
    wait_until 5 not_running "$APP_PID" || fail "the program still runs 5 s after Alt+F4"
    wait "$APP_PID"
    local rc=$?
    APP_PID=""
    [ "$rc" -eq 0 ] || fail "the program exited with code $rc after Alt+F4, expected 0"
}

# --- the file road ------------------------------------------------------------------------

ROAD=$(cd "$(dirname "${BASH_SOURCE[0]}")/road" && pwd)

# run_dialog KEYS TITLE_REGEX [TEXT]: opens a file dialog with KEYS, types TEXT into its name
# box (or keeps what it proposes) and accepts it.
run_dialog() {
    local keys=$1 title=$2 text=${3:-} dialog
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    xdo key "$keys"
    dialog=$(find_window "$title" 10)
    [ -n "$dialog" ] || { require_app; fail "no dialog named '$title' after $keys"; }
    xdo windowfocus --sync "$dialog" 2>/dev/null
    if [ -n "$text" ]; then
        xdo key ctrl+a
        xdo type --delay 10 -- "$text"
    fi
    xdo key Return
    wait_until 10 dialog_closed "$dialog" || fail "the dialog '$title' did not close"
}

dialog_closed() { ! xdo getwindowname "$1" >/dev/null 2>&1 || ! xdo search --onlyvisible --name "^$(xdo getwindowname "$1")\$" >/dev/null 2>&1; }

# open_and_save FILE: the user's road on FILE in a folder of its own: open, F2, F4, save both
# panes under the proposed names.
open_and_save() {
    local file=$1 name
    name=$(basename "$file")
    run_dialog ctrl+o '^Open$' "$file"
    [ -n "$(find_window "^$TITLE$name\$" 60)" ] ||
        { require_app; fail "the caption did not become '$TITLE$name' after opening $file"; }
    xdo windowfocus --sync "$WIN"
    xdo key F2
    xdo key F4
    run_dialog ctrl+s '^Save As$'
    run_dialog ctrl+s '^Save As$'
    wait_until 60 test -f "$(dirname "$file")/Информация $name" ||
        fail "the report was not saved next to $file"
    require_app
}

# same_bytes GOT EXPECTED
same_bytes() {
    cmp -s "$1" "$2" || fail "$1 differs from $2: $(cmp "$1" "$2" 2>&1 | head -n 1)"
}

step_file_road() {
    mkdir -p "$WORK/road" && rm -f "$WORK/road"/*
    cp "$ROAD/list.txt" "$WORK/road/list.txt"
    open_and_save "$WORK/road/list.txt"
    same_bytes "$WORK/road/Результат list.txt" "$ROAD/expected-result.txt"
    same_bytes "$WORK/road/Информация list.txt" "$ROAD/expected-report.txt"
}

step_million_lines() {
    # A list of a million CR LF lines, a third of them repeats; awk gives the expected result.
    mkdir -p "$WORK/big" && rm -f "$WORK/big"/*
    awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "строка %d, клиент %d\r\n", (i % 3 ? i : i / 3), i % 7 }' \
        >"$WORK/big/million.txt"
    awk '!seen[$0]++' "$WORK/big/million.txt" >"$WORK/big/expected.txt"
    open_and_save "$WORK/big/million.txt"
    same_bytes "$WORK/big/Результат million.txt" "$WORK/big/expected.txt"
}

# --- run -------------------------------------------------------------------------------

STEPS=(
    step_start_display
    step_start_program
    step_check_title
    step_check_start_geometry
    step_type_source
    step_filter
    step_screenshot
    step_minimum_size
    step_file_road
    step_million_lines
    step_close_with_alt_f4
)

for CURRENT_STEP in "${STEPS[@]}"; do
    log "${CURRENT_STEP#step_}"
    "$CURRENT_STEP"
done
CURRENT_STEP=""
log "passed"
