#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives the program in a real X window on a private Xvfb server with xdotool: bare (no
# window manager, so the window's outer geometry is the X window's own), or with --wm under
# openbox, which frames the window (outer geometry = client + _NET_FRAME_EXTENTS). The
# screen-reader steps start a session bus and the AT-SPI bus of their own and read the window
# through screen_reader.py.
#
#   e2e_window.sh VELTRAN X11_SHOT WORK_DIR [--wm] [--themed THEMED_WINDOW]
#
# E2E_STEPS (below) picks steps by name.
#
# Each step is a function named step_*; STEPS at the bottom lists them in order. A step
# reports a fault with `fail`, which ends the run; the trap stops the program and Xvfb.
# Screenshots and the program's output stay in WORK_DIR.
set -uo pipefail

VELTRAN=${1:?usage: e2e_window.sh VELTRAN X11_SHOT WORK_DIR [--wm] [--themed THEMED_WINDOW]}
X11_SHOT=${2:?usage: e2e_window.sh VELTRAN X11_SHOT WORK_DIR [--wm] [--themed THEMED_WINDOW]}
VELTRAN=$(realpath -- "$VELTRAN") # it is also started from another folder
WORK=${3:-$(mktemp -d)}
shift 3 || shift $#
WM=0
THEMED=""
while [ $# -gt 0 ]; do
    case $1 in
    --wm) WM=1 ;;
    --themed) THEMED=$2 && shift ;;
    *) echo "unknown option $1" >&2 && exit 2 ;;
    esac
    shift
done
mkdir -p "$WORK" && rm -f "$WORK"/*.png "$WORK"/*.log

readonly TITLE="Вельтран"
readonly LEFT=227 TOP=113 MIN_W=450 MIN_H=380
# How long a wait for the program's answer to a key, a click or a dialog may take before the
# test gives up. Every wait ends as soon as the state is there; the limit only has to outlast the
# sanitizer build on a machine busy with other work.
readonly ANSWER=60

DISPLAY_NUM=""
XVFB_PID=""
WM_PID=""
FULL_DISK=""
APP_PID=""
WIN=""
DIALOG=""
CURRENT_STEP=""
A11Y_BUS_PID=""
A11Y_LAUNCHER_PID=""
A11Y_ADDRESS=""
READER_PY=""

# Regions inside the window, in window pixels, well inside each pane so that the labels,
# borders, the scroll bars and a menu bar of a few pixels more or less stay out of them.
readonly SOURCE_REGION=12,52,170,95
readonly RESULT_REGION=12,215,170,85
readonly REPORT_REGION=232,62,180,235

# --- helpers ---------------------------------------------------------------------------

log() { printf '[e2e] %s\n' "$*"; }

fail() {
    printf '[e2e] FAIL in %s: %s\n' "${CURRENT_STEP:-setup}" "$*" >&2
    # What was on the screen: the program's windows by name, and a picture of the whole screen.
    if [ -n "$DISPLAY_NUM" ]; then
        local id
        for id in $(visible_windows '.'); do
            printf '[e2e] window %s shown: %s\n' "$id" "$(xdo getwindowname "$id" 2>/dev/null)" >&2
        done
        DISPLAY=":$DISPLAY_NUM" "$X11_SHOT" "$WORK/failure.png" >/dev/null 2>&1
    fi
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
    if [ -n "$A11Y_LAUNCHER_PID" ] && kill -0 "$A11Y_LAUNCHER_PID" 2>/dev/null; then
        kill "$A11Y_LAUNCHER_PID" 2>/dev/null
        wait "$A11Y_LAUNCHER_PID" 2>/dev/null
    fi
    [ -z "$A11Y_BUS_PID" ] || kill "$A11Y_BUS_PID" 2>/dev/null
    if [ -n "$WM_PID" ] && kill -0 "$WM_PID" 2>/dev/null; then
        kill "$WM_PID" 2>/dev/null
        wait "$WM_PID" 2>/dev/null
    fi
    if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
    [ -z "$FULL_DISK" ] || umount -l "$FULL_DISK" 2>/dev/null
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

# xtool COMMAND...: an X tool on the test's server. Window names are UTF-8, and a tool
# converts them to the locale's charset: without a locale (a fresh machine has none) every
# Cyrillic name fails to convert. The tools get a UTF-8 locale; the program keeps the
# caller's environment.
xtool() { DISPLAY=":$DISPLAY_NUM" LC_ALL=C.UTF-8 "$@"; }

xdo() { xtool xdotool "$@"; }

# visible_windows REGEX: the ids of the program's shown windows whose name matches. Found by
# the program's process id and named by _NET_WM_NAME: without a locale Qt's WM_NAME, which a
# search by name reads, holds no Cyrillic.
visible_windows() {
    local id name
    [ -n "$APP_PID" ] || return 0
    for id in $(xdo search --onlyvisible --pid "$APP_PID" 2>/dev/null); do
        name=$(xdo getwindowname "$id" 2>/dev/null) || continue
        [[ $name =~ $1 ]] && printf '%s\n' "$id"
    done
    return 0
}

# find_window REGEX [SECONDS]: prints the id of the first shown window whose name matches (a
# closed dialog may linger unmapped for a moment).
find_window() {
    local deadline=$((SECONDS + ${2:-10})) id
    while :; do
        id=$(visible_windows "$1" | head -n 1)
        [ -z "$id" ] || { printf '%s\n' "$id" && return 0; }
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Sets X, Y, WIDTH, HEIGHT of window $1.
window_geometry() {
    local out
    out=$(xdo getwindowgeometry --shell "$1") || return 1
    eval "$(printf '%s\n' "$out" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$')"
}

# Sets FL FR FT FB, the frame a window manager put around window $1 (0 without one).
frame_extents() {
    FL=0 FR=0 FT=0 FB=0
    [ "$WM" -eq 1 ] || return 0
    local out
    out=$(xtool xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null) || return 1
    [[ $out =~ =\ *([0-9]+),\ *([0-9]+),\ *([0-9]+),\ *([0-9]+) ]] || return 1
    FL=${BASH_REMATCH[1]} FR=${BASH_REMATCH[2]} FT=${BASH_REMATCH[3]} FB=${BASH_REMATCH[4]}
}

# Sets X, Y, WIDTH, HEIGHT of window $1's outer rectangle: the client with its frame.
outer_geometry() {
    local info
    frame_extents "$1" || return 1
    info=$(xtool xwininfo -id "$1" 2>/dev/null) || return 1
    X=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$info")
    Y=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$info")
    WIDTH=$(awk '/^ *Width:/ { print $NF }' <<<"$info")
    HEIGHT=$(awk '/^ *Height:/ { print $NF }' <<<"$info")
    X=$((X - FL)) Y=$((Y - FT)) WIDTH=$((WIDTH + FL + FR)) HEIGHT=$((HEIGHT + FT + FB))
}

geometry_is() { # WIN W H: the outer size
    outer_geometry "$1" && [ "$WIDTH" -eq "$2" ] && [ "$HEIGHT" -eq "$3" ]
}

# size_outer WIN W H: asks for an outer size, as dragging the frame's edge does.
size_outer() {
    frame_extents "$1"
    xdo windowsize "$1" $(($2 - FL - FR)) $(($3 - FT - FB))
}

# same_picture A B: two screenshots differ in no more than a caret's few pixels.
same_picture() {
    local diff
    diff=$(compare -metric AE "$WORK/$1.png" "$WORK/$2.png" "$WORK/$2-diff.png" 2>&1)
    [[ $diff =~ ^[0-9]+$ ]] && [ "$diff" -le 150 ] ||
        fail "$2.png differs from $1.png in $diff pixels (see $WORK/$2-diff.png)"
}

# pictures_alike A B: the same comparison as a condition.
pictures_alike() {
    local diff
    diff=$(compare -metric AE "$WORK/$1.png" "$WORK/$2.png" "$WORK/$2-diff.png" 2>&1)
    [[ $diff =~ ^[0-9]+$ ]] && [ "$diff" -le 150 ]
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

# --- time until idle ---------------------------------------------------------------------

TICKS=$(getconf CLK_TCK)

# cpu_ticks PID: the user and system time the process has used, in clock ticks.
cpu_ticks() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) } # the name in parentheses may hold spaces
    set -- $stat
    printf '%s\n' $((${12} + ${13}))
}

# wait_idle PID SECONDS: waits until the process has used no CPU for 0.5 s; false when it is
# still busy after SECONDS. Sets BUSY_TICKS (the CPU it used from the call until idle) and
# BUSY_WALL (seconds from the call to its last use of CPU).
wait_idle() {
    local pid=$1 limit=$2 start last now quiet=0 changed
    start=$EPOCHREALTIME changed=$start
    local first
    first=$(cpu_ticks "$pid") || return 1
    last=$first
    while [ "$quiet" -lt 5 ]; do
        sleep 0.1
        now=$(cpu_ticks "$pid") || return 1
        if [ "$now" = "$last" ]; then
            quiet=$((quiet + 1))
        else
            quiet=0 last=$now changed=$EPOCHREALTIME
        fi
        elapsed_below "$start" "$limit" || break
    done
    BUSY_TICKS=$((last - first))
    BUSY_WALL=$(awk -v a="$start" -v b="$changed" 'BEGIN { printf "%.2f", b - a }')
    [ "$quiet" -ge 5 ]
}

# settled: the program has drawn what it had to and waits for the user (0.5 s without CPU).
settled() { wait_idle "$APP_PID" 300 || fail "the program is still busy after 300 s"; }

elapsed_below() { awk -v a="$1" -v b="$EPOCHREALTIME" -v s="$2" 'BEGIN { exit !(b - a < s) }'; }

seconds_of() { awk -v t="$1" -v hz="$TICKS" 'BEGIN { printf "%.2f", t / hz }'; }

# --- a screen reader ------------------------------------------------------------------------

SCREEN_READER="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/screen_reader.py"
AT_SPI_LAUNCHER=$(command -v at-spi-bus-launcher || echo /usr/libexec/at-spi-bus-launcher)

a11y_bus_up() {
    DBUS_SESSION_BUS_ADDRESS=$A11Y_ADDRESS dbus-send --session --print-reply --dest=org.a11y.Bus \
        /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1
}

# start_a11y_bus: a session bus of our own with the accessibility bus and its registry on it,
# as a desktop session has them; once per run.
start_a11y_bus() {
    [ -z "$A11Y_ADDRESS" ] || return 0
    local py out
    for py in /usr/bin/python3 python3; do
        "$py" -c 'import pyatspi' 2>/dev/null && READER_PY=$py && break
    done
    [ -n "$READER_PY" ] || fail "no python3 with pyatspi (scripts/install-deps test installs it)"
    [ -x "$AT_SPI_LAUNCHER" ] || fail "no at-spi-bus-launcher (scripts/install-deps test installs it)"
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1) ||
        fail "cannot start a session bus"
    A11Y_ADDRESS=$(sed -n 1p <<<"$out") A11Y_BUS_PID=$(sed -n 2p <<<"$out")
    DISPLAY=":$DISPLAY_NUM" DBUS_SESSION_BUS_ADDRESS=$A11Y_ADDRESS "$AT_SPI_LAUNCHER" \
        --launch-immediately >"$WORK/at-spi.log" 2>&1 &
    A11Y_LAUNCHER_PID=$!
    wait_until "$ANSWER" a11y_bus_up ||
        fail "the accessibility bus did not come up: $(tail -n 3 "$WORK/at-spi.log")"
}

# start_read DIR FILE: the program on FILE (in DIR) with Qt's accessibility bridge on, as
# under a screen reader; sets APP_PID and WIN.
start_read() {
    start_a11y_bus
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        DBUS_SESSION_BUS_ADDRESS=$A11Y_ADDRESS env --chdir="$1" "$VELTRAN" "$2" \
        >"$WORK/veltran.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^$TITLE$2\$" 60)
    [ -n "$WIN" ] || { require_app; fail "no window named '$TITLE$2' appeared within 60 s"; }
}

# reader MODE ARGS...: screen_reader.py on the accessibility bus (see its head); what it found
# wrong is in $WORK/reader.err, for reader_failed.
reader() {
    DISPLAY=":$DISPLAY_NUM" LC_ALL=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=$A11Y_ADDRESS "$READER_PY" \
        "$SCREEN_READER" "$@" 2>"$WORK/reader.err"
}

reader_failed() { require_app; fail "screen reader: $(cat "$WORK/reader.err")"; }

readonly SOURCE_NAME="Источник (возможны повторения):"
readonly REPORT_NAME="Информация по наличию дубликатов:"

# --- steps -----------------------------------------------------------------------------

# Waits for the program's error box over the window, closes it with Return as a user does,
# and waits until it is gone.
close_error_box() {
    local box
    wait_until "$ANSWER" other_window "^$TITLE\$" "$WIN" >/dev/null ||
        { require_app; fail "no error box $1"; }
    box=$(other_window "^$TITLE\$" "$WIN")
    focus_dialog "$box"
    xdo key Return
    wait_until "$ANSWER" not_shown "$box" || fail "the error box did not close"
}

step_no_display() {
    # Nothing to connect to: Qt's own reason, naming the display, and the start-up failure's
    # exit code.
    local rc
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4097 "$VELTRAN" \
        >"$WORK/no-display.out" 2>"$WORK/no-display.err"
    rc=$?
    [ "$rc" -eq 1 ] || fail "without a display the program exited with code $rc, expected 1"
    grep -q 'could not connect to display :4097' "$WORK/no-display.err" ||
        fail "without a display it said: $(cat "$WORK/no-display.err")"
}

step_start_display() {
    # -displayfd lets the server take the first free number itself and write it once it
    # accepts clients, so parallel runs cannot race for the same display.
    : >"$WORK/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_until "$ANSWER" grep -q '^[0-9][0-9]*$' "$WORK/display" ||
        fail "Xvfb did not start within $ANSWER s: $(tail -n 3 "$WORK/xvfb.log")"
    DISPLAY_NUM=$(head -n 1 "$WORK/display")
    wait_until "$ANSWER" xdo getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb on :$DISPLAY_NUM takes no clients"
    log "Xvfb on :$DISPLAY_NUM"
}

wm_running() {
    xtool xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

step_start_wm() {
    [ "$WM" -eq 1 ] || return 0
    DISPLAY=":$DISPLAY_NUM" openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
    WM_PID=$!
    wait_until "$ANSWER" wm_running || fail "openbox did not start: $(tail -n 3 "$WORK/openbox.log")"
}

step_start_program() {
    # xcb even when the caller exported the offscreen platform for the unit tests.
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb "$VELTRAN" >"$WORK/veltran.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^$TITLE\$" "$ANSWER")
    [ -n "$WIN" ] || { require_app; fail "no window named '$TITLE' appeared within $ANSWER s"; }
    log "window $WIN, pid $APP_PID"
}

step_check_title() {
    local name
    name=$(xdo getwindowname "$WIN") || fail "cannot read the window's name"
    [ "$name" = "$TITLE" ] || fail "window title is '$name', expected '$TITLE'"
}

step_check_start_geometry() {
    # Under the manager the frame comes after mapping; give it time to be there.
    [ "$WM" -eq 0 ] || wait_until "$ANSWER" frame_extents_known "$WIN"
    wait_until "$ANSWER" geometry_is "$WIN" "$MIN_W" "$MIN_H"
    outer_geometry "$WIN" || fail "cannot read the window's geometry"
    [ "$WIDTH" -eq "$MIN_W" ] && [ "$HEIGHT" -eq "$MIN_H" ] ||
        fail "window is ${WIDTH}x$HEIGHT outside (frame $FL,$FR,$FT,$FB), expected ${MIN_W}x$MIN_H"
    [ "$X" -eq "$LEFT" ] && [ "$Y" -eq "$TOP" ] ||
        fail "window is at $X,$Y, expected $LEFT,$TOP"
    settled
    [ "$(shot start)" = content ] || fail "the window's screenshot at start is blank"
}

frame_extents_known() { frame_extents "$1" && [ $((FL + FR + FT + FB)) -gt 0 ]; }

step_spring_back() {
    # Too low, then too small both ways: each time the window springs back to the stored
    # size and looks exactly as it did at start.
    local size
    for size in 450x200 300x200; do
        size_outer "$WIN" "${size%x*}" "${size#*x}"
        wait_until "$ANSWER" geometry_is "$WIN" "$MIN_W" "$MIN_H" ||
            fail "after sizing to $size the window is ${WIDTH}x$HEIGHT, expected ${MIN_W}x$MIN_H"
        settled
        [ "$(shot "spring-$size")" = content ] || fail "the screenshot after $size is blank"
        same_picture start "spring-$size"
    done
    require_app
}

step_type_source() {
    # Without a window manager nobody activates the window; the source pane must then
    # hold the focus inside it.
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    type_lines apple pear apple plum
    # Chords for the menu or for nothing type nothing; AltGr characters of a national
    # layout do. The saved result shows what reached the pane.
    xdo key alt+x alt+1 ctrl+space ctrl+2 ctrl+shift+2
    setxkb ru && xdo key alt+Cyrillic_ef && setxkb de &&
        xdo key ISO_Level3_Shift+q ISO_Level3_Shift+e && setxkb us ||
        fail "cannot switch the keyboard layout"
    wait_until "$ANSWER" region_has_content source "$SOURCE_REGION" ||
        fail "the typed lines did not show in the source pane (see $WORK/source.png)"
    expect_region result_before "$RESULT_REGION" blank
    expect_region report_before "$REPORT_REGION" blank
}

setxkb() { xtool setxkbmap "$1"; }

region_has_content() { [ "$(shot "$1" --crop "$2")" = content ]; }

step_filter() {
    xdo key F2
    wait_until "$ANSWER" region_has_content result_after "$RESULT_REGION" ||
        { require_app; fail "F2 left the result pane empty (see $WORK/result_after.png)"; }
    expect_region report_after "$REPORT_REGION" content
    require_app
    [ -n "$(find_window "^$TITLE\$" "$ANSWER")" ] || fail "the window is gone after F2"
}

step_save_typed() {
    mkdir -p "$WORK/typed" && rm -f "$WORK/typed"/*
    run_dialog ctrl+s '^Save As$' "$WORK/typed/result.txt"
    next_dialog '^Save As$' "$WORK/typed/report.txt"
    saved "$WORK/typed/result.txt" "$WORK/typed/report.txt"
    printf 'apple\r\npear\r\nplum@\x88\r\n' >"$WORK/typed/expected.txt"
    same_bytes "$WORK/typed/result.txt" "$WORK/typed/expected.txt"
}

step_screenshot() {
    [ "$(shot window)" = content ] || fail "the window's screenshot is blank (see $WORK/window.png)"
}

step_minimum_size() {
    # 300x500 first: the height sticks, so a later 450x380 proves the second request
    # was seen and answered rather than never arriving.
    size_outer "$WIN" 300 500
    wait_until "$ANSWER" geometry_is "$WIN" "$MIN_W" 500 ||
        fail "after sizing to 300x500 the window is ${WIDTH}x$HEIGHT, expected ${MIN_W}x500"
    size_outer "$WIN" 300 200
    wait_until "$ANSWER" geometry_is "$WIN" "$MIN_W" "$MIN_H" ||
        fail "after sizing to 300x200 the window is ${WIDTH}x$HEIGHT, expected ${MIN_W}x$MIN_H"
    require_app
}

step_menu_by_keyboard() {
    # F10 opens the first menu; its first item, chosen by the keys, opens the open dialog.
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    xdo key F10 Down Return
    local dialog
    dialog=$(find_window '^Open$' 10)
    [ -n "$dialog" ] || { require_app; fail "F10, Down, Return opened no open dialog"; }
    focus_dialog "$dialog"
    xdo key Escape
    wait_until "$ANSWER" not_shown "$dialog" || fail "the open dialog did not close on Escape"
    require_app
}

# min_size_hint WIN: prints the minimum size the window gives its manager (WM_NORMAL_HINTS).
min_size_hint() {
    xtool xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null |
        awk '/minimum size:/ { print $(NF - 2) "x" $NF; exit }'
}

# drag_corner WIN W H: drags the frame's lower right corner with the mouse, in steps, until the
# outer size would be W x H; checks between the steps that the manager's frame never offers
# less than the minimum.
drag_corner() {
    local win=$1 x0 y0 x1 y1 i steps=12 frame
    outer_geometry "$win" || fail "cannot read the window's geometry"
    # The corner's last pixel: openbox's grip for a resize on both axes.
    x0=$((X + WIDTH - 1)) y0=$((Y + HEIGHT - 1))
    x1=$((X + $2 - 1)) y1=$((Y + $3 - 1))
    frame=$(xtool xwininfo -id "$win" -tree | awk '/Parent window id:/ { print $4; exit }')
    xdo mousemove --sync "$x0" "$y0"
    xdo mousedown 1
    for i in $(seq 1 "$steps"); do
        xdo mousemove --sync $((x0 + (x1 - x0) * i / steps)) $((y0 + (y1 - y0) * i / steps))
        sleep 0.05
        if [ "$WM" -eq 1 ] && window_geometry "$frame" &&
            { [ "$WIDTH" -lt "$MIN_W" ] || [ "$HEIGHT" -lt "$MIN_H" ]; }; then
            xdo mouseup 1
            fail "while dragging toward ${2}x$3 the frame was ${WIDTH}x$HEIGHT"
        fi
    done
    xdo mouseup 1
}

step_drag_frame() {
    # The manager is told the minimum outer size less its frame, so it never offers less.
    local hint
    frame_extents "$WIN" || fail "cannot read the frame"
    hint=$(min_size_hint "$WIN")
    [ "$hint" = "$((MIN_W - FL - FR))x$((MIN_H - FT - FB))" ] ||
        fail "the window's minimum size hint is '$hint', expected $((MIN_W - FL - FR))x$((MIN_H - FT - FB)) (frame $FL,$FR,$FT,$FB)"
    # A person's drag of the frame's corner: out, then in far below the minimum.
    [ "$WM" -eq 1 ] || return 0
    wait_until "$ANSWER" geometry_is "$WIN" "$MIN_W" "$MIN_H" || fail "the window is not at its minimum"
    settled
    [ "$(shot before-drag)" = content ] || fail "the screenshot before the drag is blank"
    drag_corner "$WIN" 600 500
    wait_until "$ANSWER" geometry_is "$WIN" 600 500 ||
        fail "after dragging the corner out to 600x500 the window is ${WIDTH}x$HEIGHT"
    drag_corner "$WIN" 255 269
    wait_until "$ANSWER" geometry_is "$WIN" "$MIN_W" "$MIN_H" ||
        fail "after dragging the corner in to 255x269 the window is ${WIDTH}x$HEIGHT, expected ${MIN_W}x$MIN_H"
    settled
    [ "$(shot drag-in)" = content ] || fail "the screenshot after the drag is blank"
    same_picture before-drag drag-in
    require_app
}

step_close_with_alt_f4() {
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    xdo key alt+F4
    wait_until "$ANSWER" not_running "$APP_PID" || fail "the program still runs $ANSWER s after Alt+F4"
    wait "$APP_PID"
    local rc=$?
    APP_PID=""
    [ "$rc" -eq 0 ] || fail "the program exited with code $rc after Alt+F4, expected 0"
}

# --- the file road ------------------------------------------------------------------------

ROAD=$(cd "$(dirname "${BASH_SOURCE[0]}")/road" && pwd)

# focused: the window that holds the X input focus.
focused() { xdo getwindowfocus 2>/dev/null; }

# focus_dialog DIALOG: gives the dialog the input focus and waits until it holds it, as a person
# looks at the dialog before typing into it.
focus_dialog() {
    wait_until "$ANSWER" window_shown "$1" || fail "the dialog $1 is not shown"
    xdo windowfocus --sync "$1" 2>/dev/null
    wait_until "$ANSWER" [ "$(focused)" = "$1" ] || fail "the dialog $1 does not take the input focus"
}

# fill_dialog DIALOG [TEXT]: types TEXT into the dialog's name box (or keeps what it proposes).
fill_dialog() {
    focus_dialog "$1"
    [ -z "${2:-}" ] || { xdo key ctrl+a && xdo type --delay 10 -- "$2"; }
}

# accept_dialog DIALOG: Return, and waits until the dialog is gone.
accept_dialog() {
    xdo key Return
    wait_until "$ANSWER" not_shown "$1" || fail "the dialog $1 did not close on Return"
}

# open_dialog KEYS TITLE_REGEX [TEXT]: opens a file dialog with KEYS and types TEXT into its
# name box; sets DIALOG to its window.
open_dialog() {
    local keys=$1 title=$2 text=${3:-}
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    xdo key "$keys"
    # The keys may wait behind a long command (F2 on a million lines in the sanitizer build).
    DIALOG=$(find_window "$title" 300)
    [ -n "$DIALOG" ] || { require_app; fail "no dialog named '$title' after $keys"; }
    fill_dialog "$DIALOG" "$text"
}

# run_dialog KEYS TITLE_REGEX [TEXT]: open_dialog, then accepts the dialog.
run_dialog() {
    open_dialog "$@"
    accept_dialog "$DIALOG"
}

# next_dialog TITLE_REGEX [TEXT]: the dialog the program shows by itself after the last one (the
# report's after the result's): types TEXT into it and accepts it.
next_dialog() {
    local last=$DIALOG
    wait_until 60 other_window "$1" "$last" >/dev/null || { require_app; fail "no dialog '$1' followed"; }
    DIALOG=$(other_window "$1" "$last")
    fill_dialog "$DIALOG" "${2:-}"
    accept_dialog "$DIALOG"
}

window_shown() { xtool xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# saved FILE...: each file is there and the program has gone idle, so the file is complete (a
# new file is first made empty, then filled).
saved() {
    local file
    for file in "$@"; do
        wait_until 60 test -f "$file" || { require_app; fail "$file was not saved"; }
    done
    settled
}

# open_and_save FILE: the user's road on FILE in a folder of its own: open, F2, F4, save both
# panes under the proposed names.
open_and_save() {
    run_dialog ctrl+o '^Open$' "$1"
    filter_and_save "$1"
}

# filter_and_save FILE: once FILE is open, F2, F4 and both panes saved under the proposed names.
filter_and_save() {
    local file=$1 name
    name=$(basename "$file")
    [ -n "$(find_window "^$TITLE$name\$" 60)" ] ||
        { require_app; fail "the caption did not become '$TITLE$name' after opening $file"; }
    xdo windowfocus --sync "$WIN"
    xdo key F2
    xdo key F4
    run_dialog ctrl+s '^Save As$'
    next_dialog '^Save As$'
    saved "$(dirname "$file")/Результат $name" "$(dirname "$file")/Информация $name"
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

step_type_ahead() {
    # A person who knows the dialogs types Ctrl+S, the result's name, Return, the report's name
    # and Return without waiting for any dialog: each name reaches its own dialog.
    mkdir -p "$WORK/ahead" && rm -f "$WORK/ahead"/*
    cp "$ROAD/list.txt" "$WORK/ahead/list.txt"
    run_dialog ctrl+o '^Open$' "$WORK/ahead/list.txt"
    [ -n "$(find_window "^${TITLE}list.txt\$" 60)" ] || { require_app; fail "the list did not open"; }
    xdo windowfocus --sync "$WIN"
    xdo key F2 ctrl+s ctrl+a type --delay 0 "$WORK/ahead/result.txt"
    xdo key Return ctrl+a type --delay 0 "$WORK/ahead/report.txt"
    xdo key Return
    saved "$WORK/ahead/result.txt" "$WORK/ahead/report.txt"
    [ -z "$(visible_windows '^Save As$')" ] || fail "a save dialog is still open after typing ahead"
    same_bytes "$WORK/ahead/result.txt" "$ROAD/expected-result.txt"
    same_bytes "$WORK/ahead/report.txt" "$ROAD/expected-report.txt"
    # The keys after the last dialog reach the window: F4 counts the commas.
    xdo key F4
    settled
    require_app
}

step_dialog_leaves_screen() {
    # While the load runs, the window must show itself again where the dialog was, not the
    # dialog's last picture. The load of a million lines is watched in slow motion: the
    # program runs a few milliseconds at a time and is stopped for each look.
    mkdir -p "$WORK/slow" && rm -f "$WORK/slow"/*
    awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "строка %d\r\n", i }' >"$WORK/slow/slow.txt"
    xdo windowfocus --sync "$WIN"
    settled
    [ "$(shot before-open)" = content ] || fail "the screenshot before the open is blank"
    local dialog shown=0 slices=0
    open_dialog ctrl+o '^Open$' "$WORK/slow/slow.txt"
    dialog=$DIALOG
    xdo key Return
    kill -STOP "$APP_PID"
    while [ "$slices" -lt 2000 ] && [ -z "$(visible_windows "^${TITLE}slow.txt\$")" ]; do
        if not_shown "$dialog" && [ "$(shot during-open)" = content ] &&
            pictures_alike before-open during-open; then
            shown=1
            break
        fi
        kill -CONT "$APP_PID"
        sleep 0.005
        kill -STOP "$APP_PID"
        slices=$((slices + 1))
    done
    kill -CONT "$APP_PID"
    [ -n "$(find_window "^${TITLE}slow.txt\$" 30)" ] || { require_app; fail "the open did not end"; }
    [ "$shown" -eq 1 ] ||
        fail "while the list loaded, the window did not show itself again (see $WORK/during-open.png)"
}

primary_is() {
    [ "$(DISPLAY=":$DISPLAY_NUM" xclip -o -selection primary 2>/dev/null)" = "$(cat "$1")" ]
}

step_paste_greek() {
    # A Greek list pasted from another program through the real clipboard over the
    # Windows-1251 list just opened: the pane becomes UTF-8, nothing turns into "?", and the
    # result is saved in UTF-8 without the mark.
    mkdir -p "$WORK/greek" && rm -f "$WORK/greek"/*
    printf 'Αθήνα\nΘεσσαλονίκη\nΑθήνα\nΠάτρα\n' >"$WORK/greek/clip.txt"
    # xclip stays behind to serve the clipboard until the server ends, and says so then.
    DISPLAY=":$DISPLAY_NUM" xclip -selection clipboard -i "$WORK/greek/clip.txt" 2>/dev/null ||
        fail "xclip cannot put the list on the clipboard"
    xdo windowfocus --sync "$WIN"
    xdo mousemove --window "$WIN" 60 80 click 1
    xdo key ctrl+a ctrl+v
    # Selecting offers the text to other programs as the primary selection, with LF breaks.
    xdo key ctrl+a
    wait_until "$ANSWER" primary_is "$WORK/greek/clip.txt" ||
        fail "the primary selection is not the selected list"
    xdo key F2
    settled
    region_has_content greek_result "$RESULT_REGION" ||
        { require_app; fail "F2 left the result pane empty after the paste"; }
    run_dialog ctrl+s '^Save As$' "$WORK/greek/result.txt"
    next_dialog '^Save As$' "$WORK/greek/report.txt"
    saved "$WORK/greek/result.txt" "$WORK/greek/report.txt"
    printf 'Αθήνα\r\nΘεσσαλονίκη\r\nΠάτρα\r\n' >"$WORK/greek/expected.txt"
    same_bytes "$WORK/greek/result.txt" "$WORK/greek/expected.txt"
    grep -q 'Αθήνα (2 повт.)' "$WORK/greek/report.txt" ||
        fail "the report does not list the repeated Greek line in UTF-8"
}

step_utf8_road() {
    # A UTF-8 list with the byte-order mark, Cyrillic, accented Latin, CJK and a four-byte
    # character: both files come back in UTF-8 with the mark.
    mkdir -p "$WORK/utf8" && rm -f "$WORK/utf8"/*
    cp "$ROAD/list-utf8.txt" "$WORK/utf8/list-utf8.txt"
    open_and_save "$WORK/utf8/list-utf8.txt"
    same_bytes "$WORK/utf8/Результат list-utf8.txt" "$ROAD/expected-result-utf8.txt"
    same_bytes "$WORK/utf8/Информация list-utf8.txt" "$ROAD/expected-report-utf8.txt"
}

step_million_lines() {
    # The big list's road is the same with or without a manager: once is enough.
    [ "$WM" -eq 0 ] || return 0
    # A list of a million CR LF lines, a third of them repeats; awk gives the expected result.
    mkdir -p "$WORK/big" && rm -f "$WORK/big"/*
    awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "строка %d, клиент %d\r\n", (i % 3 ? i : i / 3), i % 7 }' \
        >"$WORK/big/million.txt"
    awk '!seen[$0]++' "$WORK/big/million.txt" >"$WORK/big/expected.txt"
    open_and_save "$WORK/big/million.txt"
    same_bytes "$WORK/big/Результат million.txt" "$WORK/big/expected.txt"
}

step_batch_agrees() {
    # The batch face, without any display, saves what the window saved from the same lists.
    mkdir -p "$WORK/batch" && rm -f "$WORK/batch"/*
    local list name out lists=()
    for list in "$WORK/road/list.txt" "$WORK/utf8/list-utf8.txt" "$WORK/big/million.txt"; do
        [ -f "$(dirname "$list")/Информация $(basename "$list")" ] && lists+=("$list")
    done
    [ "${#lists[@]}" -gt 0 ] || fail "no list was saved through the window before the batch"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        "$VELTRAN" --batch --output-dir "$WORK/batch" "${lists[@]}" 2>"$WORK/batch.err") ||
        fail "the batch failed: $(cat "$WORK/batch.err")"
    [ "$(printf '%s\n' "$out" | wc -l)" -eq "${#lists[@]}" ] || fail "the batch printed: $out"
    for list in "${lists[@]}"; do
        name=$(basename "$list")
        same_bytes "$WORK/batch/Результат $name" "$(dirname "$list")/Результат $name"
        same_bytes "$WORK/batch/Информация $name" "$(dirname "$list")/Информация $name"
    done
}

step_command_line() {
    # A Windows-1251 list named on the command line, relative to the program's folder, beside
    # Qt's own options: -platform must win over the offscreen platform in the environment.
    mkdir -p "$WORK/command-line" && rm -f "$WORK/command-line"/*
    cp "$ROAD/list.txt" "$WORK/command-line/list.txt"
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=offscreen env --chdir="$WORK/command-line" \
        "$VELTRAN" -platform xcb -style Fusion list.txt >"$WORK/veltran.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^${TITLE}list.txt\$" "$ANSWER")
    [ -n "$WIN" ] || { require_app; fail "no window named '${TITLE}list.txt' appeared within $ANSWER s"; }
    filter_and_save "$WORK/command-line/list.txt"
    same_bytes "$WORK/command-line/Результат list.txt" "$ROAD/expected-result.txt"
    same_bytes "$WORK/command-line/Информация list.txt" "$ROAD/expected-report.txt"
    step_close_with_alt_f4
}

# read_report LIST ENCODING: the program on the road's LIST, F2, and the report pane read line
# by line against the road's expected report (in ENCODING); the program stays open.
read_report() {
    local list=$1 said
    cp "$ROAD/$list" "$WORK/reader/$list"
    start_read "$WORK/reader" "$list"
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    xdo key F2
    wait_until "$ANSWER" region_has_content "reader-$list" "$REPORT_REGION" ||
        { require_app; fail "F2 left the report pane of $list empty"; }
    said=$(reader read "$APP_PID" "$REPORT_NAME" "$ROAD/expected-${list/list/report}" "$2") ||
        reader_failed
    log "$list: $said"
    # The outcome of F2 and F4 is told without asking for the status bar.
    for said in F2:"Общее количество записей:" F4:"Запятых:"; do
        said=$(reader told "$APP_PID" "${said#*:}" env DISPLAY=":$DISPLAY_NUM" \
            xdotool key "${said%%:*}") || reader_failed
        log "$list: $said"
    done
}

step_screen_reader() {
    # Over AT-SPI, as a screen reader: the report of each road list read line by line after
    # F2, then what is typed into the source pane heard as it is typed, at the offsets of
    # characters (not bytes) in the UTF-8 pane too.
    mkdir -p "$WORK/reader" && rm -f "$WORK/reader"/*
    local list said
    for list in list-utf8.txt:utf-8-sig list.txt:cp1251; do
        read_report "${list%%:*}" "${list#*:}"
        # The Cyrillic through the Russian layout: xdotool's own remapping of keys outside the
        # layout drops a key now and then under openbox.
        said=$(reader hear "$APP_PID" "$SOURCE_NAME" "kiwi груша" env DISPLAY=":$DISPLAY_NUM" \
            bash -c 'xdotool key ctrl+End && xdotool type --delay 20 "kiwi " && setxkbmap ru &&
                xdotool key Cyrillic_ghe Cyrillic_er Cyrillic_u Cyrillic_sha Cyrillic_a;
                setxkbmap us') || reader_failed
        log "${list%%:*}: $said"
        step_close_with_alt_f4
    done
}

step_big_filter_idle() {
    # F2 on a million lines: the process must come to rest, the report pane working on
    # nothing in the background. Only a generous bound: the time is printed, not judged.
    mkdir -p "$WORK/idle" && rm -f "$WORK/idle"/*
    awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "строка %d, клиент %d\r\n", (i % 3 ? i : i / 3), i % 7 }' \
        >"$WORK/idle/million.txt"
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb env --chdir="$WORK/idle" "$VELTRAN" million.txt \
        >"$WORK/veltran.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^${TITLE}million.txt\$" 60)
    [ -n "$WIN" ] || { require_app; fail "the million lines did not open within 60 s"; }
    wait_idle "$APP_PID" 60 || { require_app; fail "still busy 60 s after the open"; }
    log "start and open of a million lines: $(seconds_of "$(cpu_ticks "$APP_PID")") s CPU"
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    xdo key F2
    wait_idle "$APP_PID" 60 || {
        require_app
        fail "still busy 60 s after F2 on a million lines ($(seconds_of "$BUSY_TICKS") s CPU)"
    }
    log "F2 on a million lines: $(seconds_of "$BUSY_TICKS") s CPU, busy for ${BUSY_WALL} s"
    expect_region idle-report "$REPORT_REGION" content
    step_close_with_alt_f4
}

step_long_line() {
    # One line of 10 MB: a key typed at its end reaches the pane (read back over AT-SPI),
    # and the process comes to rest soon after.
    mkdir -p "$WORK/long" && rm -f "$WORK/long"/*
    yes 'одна длинная строка, ' | head -n 500000 | iconv -f utf-8 -t cp1251 | tr -d '\n' |
        head -c 10000000 >"$WORK/long/long.txt"
    start_read "$WORK/long" long.txt
    wait_idle "$APP_PID" 60 || { require_app; fail "still busy 60 s after opening a 10 MB line"; }
    log "start and open of a 10 MB line: $(seconds_of "$(cpu_ticks "$APP_PID")") s CPU"
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"
    xdo key ctrl+End
    wait_idle "$APP_PID" 30 ||
        { require_app; fail "still busy 30 s after Ctrl+End on a 10 MB line"; }
    log "Ctrl+End to the 10 MB line's end: $(seconds_of "$BUSY_TICKS") s CPU, busy for ${BUSY_WALL} s"
    xdo key Z
    wait_idle "$APP_PID" 30 ||
        { require_app; fail "still busy 30 s after a key into a 10 MB line"; }
    log "a key into the 10 MB line: $(seconds_of "$BUSY_TICKS") s CPU, busy for ${BUSY_WALL} s"
    local said
    said=$(reader tail "$APP_PID" "$SOURCE_NAME" \
        "$(tail -c 12 "$WORK/long/long.txt" | iconv -f cp1251 -t utf-8)Z") || reader_failed
    log "$said"
    step_close_with_alt_f4
}

# other_window REGEX ID...: prints the first shown window matching REGEX that is none of the IDs.
other_window() {
    local regex=$1 id known known_id
    shift
    for id in $(visible_windows "$regex"); do
        known=0
        for known_id in "$@"; do [ "$id" = "$known_id" ] && known=1; done
        [ "$known" -eq 0 ] && { printf '%s\n' "$id"; return 0; }
    done
    return 1
}

not_shown() { ! visible_windows '.' | grep -qx "$1"; }

step_full_disk() {
    # Ctrl+S onto an existing file on a full disk: the error box, the old file whole, no
    # temporary file left, and no report dialog after the box. Once is enough.
    [ "$WM" -eq 0 ] || return 0
    FULL_DISK="$WORK/full"
    mkdir -p "$FULL_DISK"
    if ! mount -t tmpfs -o size=64k tmpfs "$FULL_DISK" 2>/dev/null; then
        FULL_DISK=""
        log "cannot mount a tmpfs here (not root?): full-disk step skipped"
        return
    fi
    local target="$FULL_DISK/result.txt" dialog question left
    printf 'the old list, kept whole\r\n' >"$target"
    cat /dev/zero >"$FULL_DISK/filler" 2>/dev/null
    cp "$target" "$WORK/full-expected.txt"

    open_dialog ctrl+s '^Save As$' "$target"
    dialog=$DIALOG
    xdo key Return
    # The dialog asks before replacing the file.
    wait_until "$ANSWER" other_window '^Save As$' "$dialog" >/dev/null ||
        fail "no question before replacing $target"
    question=$(other_window '^Save As$' "$dialog")
    focus_dialog "$question"
    xdo key y
    close_error_box "after saving onto a full disk"
    # The command ended at the failure: no second save dialog.
    settled
    [ -z "$(visible_windows '^Save As$')" ] || fail "a save dialog followed the failed save"
    require_app
    same_bytes "$target" "$WORK/full-expected.txt"
    left=$(ls -A "$FULL_DISK" | tr '\n' ' ')
    [ "$left" = "filler result.txt " ] || fail "files left on the full disk: $left"
    umount "$FULL_DISK" && FULL_DISK=""
}

step_keys_without_focus() {
    # Nobody focuses the window here, as on a bare server nobody does: the window takes the
    # keys from its start, and again once an error box has closed. F2 shows the report.
    mkdir -p "$WORK/keys" && rm -f "$WORK/keys"/*
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb "$VELTRAN" >"$WORK/veltran.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^$TITLE\$" "$ANSWER")
    [ -n "$WIN" ] || { require_app; fail "no window named '$TITLE' appeared within $ANSWER s"; }
    xdo key F2
    wait_until "$ANSWER" region_has_content keys-start "$REPORT_REGION" ||
        { require_app; fail "F2 right after the start did nothing (see $WORK/keys-start.png)"; }
    stop_other "keys at start"

    # A missing file on the command line: the error box over the window at start.
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb env --chdir="$WORK/keys" "$VELTRAN" missing.txt \
        >"$WORK/veltran.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^$TITLE\$" "$ANSWER")
    [ -n "$WIN" ] || { require_app; fail "no window named '$TITLE' appeared within $ANSWER s"; }
    close_error_box "for the missing file"
    xdo key F2
    wait_until "$ANSWER" region_has_content keys-after-box "$REPORT_REGION" ||
        { require_app; fail "F2 right after the error box did nothing (see $WORK/keys-after-box.png)"; }
    stop_other "keys after the box"

    # The same after a file dialog, cancelled or accepted.
    printf 'a\r\na\r\n' >"$WORK/keys/twice.txt"
    local answer dialog
    for answer in Escape Return; do
        DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb env --chdir="$WORK/keys" "$VELTRAN" \
            >"$WORK/veltran.log" 2>&1 &
        APP_PID=$!
        WIN=$(find_window "^$TITLE\$" "$ANSWER")
        [ -n "$WIN" ] || { require_app; fail "no window named '$TITLE' appeared within $ANSWER s"; }
        xdo key ctrl+o
        dialog=$(find_window '^Open$' 10)
        [ -n "$dialog" ] || { require_app; fail "no open dialog after Ctrl+O"; }
        sleep 0.3
        xdo windowfocus --sync "$dialog" 2>/dev/null
        [ "$answer" = Escape ] || { xdo key ctrl+a && xdo type --delay 10 -- "$WORK/keys/twice.txt"; }
        xdo key "$answer"
        wait_until "$ANSWER" not_shown "$dialog" || fail "the open dialog did not close on $answer"
        xdo key F2
        wait_until "$ANSWER" region_has_content "keys-after-$answer" "$REPORT_REGION" ||
            { require_app; fail "F2 right after the dialog's $answer did nothing (see $WORK/keys-after-$answer.png)"; }
        stop_other "keys after the dialog's $answer"
    done
}

# --- finding the way in the panes -------------------------------------------------------------

clipboard() { DISPLAY=":$DISPLAY_NUM" xclip -o -selection clipboard 2>/dev/null; }

clipboard_is() { [ "$(clipboard)" = "$1" ]; }

# copied KEYS... EXPECTED WHAT: KEYS, then Ctrl+C in the focused pane; its selection must be
# EXPECTED (LF breaks).
copied() {
    local expected=${@: -2:1} what=${@: -1}
    xdo key "${@:1:$#-2}" ctrl+c
    wait_until "$ANSWER" clipboard_is "$expected" ||
        { require_app; fail "$what: the pane's selection is '$(clipboard)', expected '$expected'"; }
}

# region_differs NAME REGION BASE: the region's screenshot is not BASE's any more.
region_differs() { shot "$1" --crop "$2" >/dev/null && ! pictures_alike "$3" "$1"; }
region_alike() { shot "$1" --crop "$2" >/dev/null && pictures_alike "$3" "$1"; }

# pixels_apart NAME REGION BASE MIN MAX: the region's screenshot differs from BASE's in MIN to
# MAX pixels (for marks smaller than a caret, in a region without one).
pixels_apart() {
    local diff
    shot "$1" --crop "$2" >/dev/null || return 1
    diff=$(compare -metric AE "$WORK/$3.png" "$WORK/$1.png" "$WORK/$1-diff.png" 2>&1)
    [[ $diff =~ ^[0-9]+$ ]] && [ "$diff" -ge "$4" ] && [ "$diff" -le "$5" ]
}

step_find_your_way() {
    mkdir -p "$WORK/find" && rm -f "$WORK/find"/*
    # Two million distinct lines: F2 runs long enough for a poll to see the key held.
    awk 'BEGIN { for (i = 0; i < 2000000; i++) printf "строка %d\r\n", i }' >"$WORK/find/long.txt"
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb env --chdir="$WORK/find" "$VELTRAN" long.txt \
        >"$WORK/veltran.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^${TITLE}long.txt\$" 60)
    [ -n "$WIN" ] || { require_app; fail "the list did not open within 60 s"; }
    settled
    xdo windowfocus --sync "$WIN" || fail "cannot give the window the input focus"

    # Escape held through a long F2 cancels it: the result and report panes stay empty.
    xdo key F2 keydown Escape
    settled
    xdo keyup Escape
    expect_region cancelled-result "$RESULT_REGION" blank
    expect_region cancelled-report "$REPORT_REGION" blank

    xdo key ctrl+a
    type_lines Apple pear apple APPLE
    xdo key ctrl+Home
    # Ctrl+F finds as the text is typed, Return goes on; Escape gives the pane the focus back
    # with the match selected. F3 and Shift+F3 go on with the bar closed, round the ends.
    xdo key ctrl+f
    xdo type --delay 15 apple
    copied Return Escape apple "Ctrl+F, apple, Return"
    copied F3 APPLE "F3"
    copied F3 Apple "F3 round the end"
    copied shift+F3 APPLE "Shift+F3 round the start"

    # Ctrl+H with the match to find, Tab to the replacement, Ctrl+Alt+Return replaces all;
    # Ctrl+Z brings the text back in one step.
    xdo key ctrl+h Tab
    xdo type --delay 15 fig
    copied ctrl+alt+Return Escape ctrl+a $'fig\npear\nfig\nfig' "Ctrl+H, replace all"
    copied ctrl+z ctrl+a $'Apple\npear\napple\nAPPLE' "Ctrl+Z after replace all"

    # Ctrl+G to line 3.
    local dialog
    xdo key ctrl+Home ctrl+g
    dialog=$(find_window '^Переход к строке$' 10)
    [ -n "$dialog" ] || { require_app; fail "Ctrl+G showed no dialog"; }
    focus_dialog "$dialog"
    xdo key ctrl+a 3
    accept_dialog "$dialog"
    xdo windowfocus --sync "$WIN"
    copied shift+End apple "Ctrl+G to line 3"

    # Ctrl+plus and Ctrl+minus change the text's size, Ctrl+0 brings it back.
    settled
    shot zoom-before --crop "$SOURCE_REGION" >/dev/null
    xdo key ctrl+plus
    wait_until "$ANSWER" region_differs zoom-in "$SOURCE_REGION" zoom-before ||
        fail "Ctrl+plus changed nothing (see $WORK/zoom-in.png)"
    xdo key ctrl+minus ctrl+minus
    wait_until "$ANSWER" region_differs zoom-out "$SOURCE_REGION" zoom-before ||
        fail "Ctrl+minus left the text as large as at first (see $WORK/zoom-out.png)"
    xdo key ctrl+0
    wait_until "$ANSWER" region_alike zoom-reset "$SOURCE_REGION" zoom-before ||
        fail "Ctrl+0 did not bring the size back (see $WORK/zoom-reset.png)"

    # "Параметры", its first item ("Без учёта регистра"): F2 keeps one Apple. The caption
    # says that a choice differs.
    xdo key F10 Right Right Home Return
    wait_until "$ANSWER" [ "$(xdo getwindowname "$WIN")" != "${TITLE}long.txt" ] ||
        fail "the menu's first choice did not show in the caption"
    xdo key F2
    settled
    shot nocase >/dev/null
    xdo mousemove --window "$WIN" 60 240 click 1
    copied ctrl+a $'Apple\npear' "F2 without case"

    # Ctrl+Shift+8 marks the report's spaces, and takes the marks off again.
    settled
    shot spaces-before --crop "$REPORT_REGION" >/dev/null
    xdo key ctrl+shift+8
    wait_until "$ANSWER" pixels_apart spaces-shown "$REPORT_REGION" spaces-before 20 100000 ||
        fail "Ctrl+Shift+8 showed no marks (see $WORK/spaces-shown.png)"
    xdo key ctrl+shift+8
    wait_until "$ANSWER" pixels_apart spaces-hidden "$REPORT_REGION" spaces-before 0 0 ||
        fail "the second Ctrl+Shift+8 left marks (see $WORK/spaces-hidden.png)"
    step_close_with_alt_f4
}

# --- other screens and themes ----------------------------------------------------------------

# start_other NAME COMMAND...: starts another run of the window with the given environment and
# program, and takes its screenshot into NAME.png once drawn.
start_other() {
    local name=$1
    shift
    DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb "$@" >"$WORK/$name.log" 2>&1 &
    APP_PID=$!
    WIN=$(find_window "^$TITLE\$" "$ANSWER")
    [ -n "$WIN" ] || { require_app; fail "$name: no window appeared"; }
    [ "$WM" -eq 0 ] || wait_until "$ANSWER" frame_extents_known "$WIN"
    settled
}

stop_other() {
    xdo windowfocus --sync "$WIN" 2>/dev/null
    xdo key alt+F4
    wait_until "$ANSWER" not_running "$APP_PID" || fail "$1: still running after Alt+F4"
    APP_PID=""
}

near() { [ $(($1 - $2)) -le 3 ] && [ $(($2 - $1)) -le 3 ]; }

outer_size_near() { outer_geometry "$WIN" && near "$WIDTH" "$1" && near "$HEIGHT" "$2"; }

step_scales() {
    # The stored place when the window fits on the screen, moved in just enough when not.
    local screen_w screen_h scale ratio w h x y
    read -r screen_w screen_h < <(xdo getdisplaygeometry)
    for scale in QT_SCALE_FACTOR=2 QT_SCALE_FACTOR=1.5 QT_FONT_DPI=120 QT_FONT_DPI=144; do
        start_other "scale-${scale#*=}" env "$scale" "$VELTRAN"
        case $scale in
        QT_SCALE_FACTOR=*) ratio=$(awk -v f="${scale#*=}" 'BEGIN { print int(f * 100) }') ;;
        *) ratio=$((${scale#*=} * 100 / 96)) ;;
        esac
        # The size is set again once the manager's frame is known; on a loaded machine that
        # can come late.
        w=$((MIN_W * ratio / 100)) h=$((MIN_H * ratio / 100))
        wait_until "$ANSWER" outer_size_near "$w" "$h"
        outer_geometry "$WIN" || fail "$scale: cannot read the geometry"
        [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_w" ] &&
            [ $((Y + HEIGHT)) -le "$screen_h" ] ||
            fail "$scale: the window lies at $X,$Y ${WIDTH}x$HEIGHT, off the ${screen_w}x$screen_h screen"
        # Screen pixels against scaled ones: a frame of odd pixels rounds either way.
        near "$WIDTH" "$w" && near "$HEIGHT" "$h" ||
            fail "$scale: the window is ${WIDTH}x$HEIGHT, expected ${w}x$h"
        # The stored place, or against the screen's edge where it would stick out there.
        x=$((LEFT * ratio / 100)) y=$((TOP * ratio / 100))
        [ $((x + WIDTH)) -le "$screen_w" ] || x=$((screen_w - WIDTH))
        [ $((y + HEIGHT)) -le "$screen_h" ] || y=$((screen_h - HEIGHT))
        near "$X" "$x" && near "$Y" "$y" || fail "$scale: the window is at $X,$Y, expected $x,$y"
        [ "$(shot "scale-${scale#*=}")" = content ] || fail "$scale: blank screenshot"
        # The right border of the source and the report pane, beside their scroll bars,
        # halfway down the source pane.
        border_line "scale-${scale#*=}" $((216 * ratio / 100)) $((110 * ratio / 100)) ||
            fail "$scale: the source pane's right border is missing (see $WORK/scale-${scale#*=}.png)"
        border_line "scale-${scale#*=}" $((434 * ratio / 100)) $((110 * ratio / 100)) ||
            fail "$scale: the report pane's right border is missing (see $WORK/scale-${scale#*=}.png)"
        # The result pane's top border, which fell between screen pixels at 1.5 (at a scaled
        # font the menu bar's height moves it; the offscreen test checks every border).
        case $scale in
        QT_SCALE_FACTOR=*)
            border_row "scale-${scale#*=}" $((100 * ratio / 100)) $((201 * ratio / 100)) ||
                fail "$scale: the result pane's top border is missing (see $WORK/scale-${scale#*=}.png)"
            ;;
        esac
        stop_other "$scale"
    done
}

# pixel NAME X Y: the colour of one pixel of a screenshot, as #RRGGBB.
pixel() {
    convert "$WORK/$1.png" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6
}

# border_line NAME X Y: a border's grey among the last screen pixels left of X in row Y.
border_line() {
    local x v
    for x in $(($2 - 3)) $(($2 - 2)) $(($2 - 1)); do
        v=$(pixel "$1" "$x" "$3")
        [ -n "$v" ] && [ $((16#${v:0:2})) -lt 208 ] && return 0
    done
    return 1
}

# border_row NAME X Y: a border's grey in column X among the screen pixels from Y - 1 to Y + 2.
border_row() {
    local y v
    for y in $(($3 - 1)) $3 $(($3 + 1)) $(($3 + 2)); do
        v=$(pixel "$1" "$2" "$y")
        [ -n "$v" ] && [ $((16#${v:0:2})) -lt 208 ] && return 0
    done
    return 1
}

step_dark_theme() {
    [ -n "$THEMED" ] || return 0
    local base window
    start_other dark "$THEMED" --dark
    [ "$(shot dark)" = content ] || fail "dark theme: blank screenshot"
    # Inside the source pane, and the status bar's background right of its panels.
    base=$(pixel dark 100 120)
    [ "$base" = 232323 ] || fail "dark theme: the source pane is #$base inside, expected #232323"
    window=$(pixel dark 4 30)
    [ "$window" = 353535 ] || fail "dark theme: the window is #$window, expected #353535"
    stop_other dark
}

# --- run -------------------------------------------------------------------------------

STEPS=(
    step_no_display
    step_start_display
    step_start_wm
    step_start_program
    step_check_title
    step_check_start_geometry
    step_spring_back
    step_type_source
    step_filter
    step_save_typed
    step_screenshot
    step_menu_by_keyboard
    step_minimum_size
    step_drag_frame
    step_file_road
    step_type_ahead
    step_paste_greek
    step_utf8_road
    step_full_disk
    step_dialog_leaves_screen
    step_million_lines
    step_batch_agrees
    step_close_with_alt_f4
    step_command_line
    step_screen_reader
    step_big_filter_idle
    step_long_line
    step_keys_without_focus
    step_find_your_way
    step_scales
    step_dark_theme
)

# E2E_STEPS="scales" runs only the steps named, after starting the server and the manager, as
# when chasing one fault; the steps that drive the main window need start_program first.
if [ -n "${E2E_STEPS:-}" ]; then
    STEPS=(step_start_display step_start_wm)
    for step in $E2E_STEPS; do STEPS+=("step_$step"); done
fi

for CURRENT_STEP in "${STEPS[@]}"; do
    log "${CURRENT_STEP#step_}"
    "$CURRENT_STEP"
done
CURRENT_STEP=""
log "passed"
