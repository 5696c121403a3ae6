#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader gets from the program over AT-SPI: finds the running program by its
# process id and one of its text panes by its name (the label beside it).
#
#   screen_reader.py read PID NAME EXPECTED_FILE ENCODING
#       reads the pane's text line by line, as a reader moving down does, and compares the
#       lines with the file's (ENCODING, CR LF lines)
#   screen_reader.py hear PID NAME TEXT COMMAND...
#       listens to the pane's text insertions while COMMAND types TEXT into it, then checks
#       that the insertions heard were TEXT and that the pane's text ends with it
#   screen_reader.py tail PID NAME TEXT
#       the pane's last characters are TEXT (read by offsets, cheap on a long line)
#   screen_reader.py told PID TEXT COMMAND...
#       while COMMAND runs, the program shows a notification (what a reader speaks unasked)
#       whose text begins with TEXT
#
# Exit code 0 when it holds, 1 with the reason on stderr when not.
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def find_application(pid, seconds=15):
    # The program registers with the bus a moment after its window shows.
    deadline = time.monotonic() + seconds
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except GLib.Error:
                pass  # an application going away while we look
        if time.monotonic() > deadline:
            fail(f"no accessible application with process id {pid} on the bus")
        time.sleep(0.2)


def find_pane(pid, name):
    app = find_application(pid)
    pane = pyatspi.findDescendant(
        app, lambda a: a is not None and a.getRole() == pyatspi.ROLE_TEXT and a.name == name
    )
    if pane is None:
        shown = pyatspi.findAllDescendants(app, lambda a: a is not None and bool(a.name))
        fail(
            f"no text pane named '{name}'; the program shows: "
            + ", ".join(f"{a.getRoleName()} '{a.name}'" for a in shown)
        )
    try:
        return pane, pane.queryText()
    except NotImplementedError:
        fail(f"the pane '{name}' has no text interface")


def read_lines(text):
    # Line by line from the start, each line's end being the next one's start.
    lines, offset, count = [], 0, text.characterCount
    while offset < count:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if start != offset or end <= start:
            fail(f"the line at offset {offset} spans {start}..{end}: {line!r}")
        # A reader speaks a line run by run: a run that misses its offset cuts the line short.
        _, run_start, run_end = text.getAttributeRun(offset, False)
        if not run_start <= offset < run_end or run_end < end - 1:
            fail(f"the attribute run at offset {offset} spans {run_start}..{run_end}")
        lines.append(line[:-1] if line.endswith("\n") else line)
        offset = end
    return lines


def read(pid, name, expected_file, encoding):
    with open(expected_file, encoding=encoding, newline="") as f:
        held = f.read().replace("\r\n", "\n")
    # A last line break ends the last line; no empty line follows it.
    expected = held.split("\n")
    if expected[-1] == "":
        expected.pop()
    pane, text = find_pane(pid, name)
    got = read_lines(text)
    if got != expected:
        for i, (g, e) in enumerate(zip(got + [None] * len(expected), expected + [None] * len(got))):
            if g != e:
                fail(f"line {i + 1} of '{name}' reads {g!r}, expected {e!r}")
    whole = text.getText(0, -1)
    if whole != held:
        fail(f"the whole text of '{name}' is {whole[:300]!r}, expected {held[:300]!r}")
    print(f"{len(got)} lines read")


def listen(listener, event, command, done):
    """Runs command while listener hears event, until done() or 15 s after the command began."""
    pyatspi.Registry.registerEventListener(listener, event)
    listening = time.monotonic()
    state = {"runner": None, "deadline": None}

    def step():
        # The program learns of the listener over the bus: give it a moment before the command.
        if state["runner"] is None:
            if time.monotonic() - listening > 0.5:
                state["runner"] = subprocess.Popen(command)
                state["deadline"] = time.monotonic() + 15
            return True
        finished = state["runner"].poll() is not None and done()
        if finished or time.monotonic() > state["deadline"]:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(100, step)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(listener, event)
    if state["runner"] is not None and state["runner"].wait() != 0:
        fail(f"{command[0]} failed")


def hear(pid, name, typed, command):
    pane, text = find_pane(pid, name)
    heard = []

    def on_insert(event):
        if event.source == pane:
            heard.append((event.detail1, event.any_data))

    before = text.characterCount
    listen(on_insert, "object:text-changed:insert", command,
           lambda: "".join(t for _, t in heard) == typed)
    said = "".join(t for _, t in heard)
    if said != typed:
        fail(f"typing {typed!r} into '{name}', the reader heard {said!r} ({heard})")
    offsets = [o for o, _ in heard]
    want = [before + len("".join(t for _, t in heard[:i])) for i in range(len(heard))]
    if offsets != want:
        fail(f"the insertions into '{name}' came at offsets {offsets}, expected {want}")
    count = text.characterCount
    if count != before + len(typed) or text.getText(before, count) != typed:
        fail(f"'{name}' holds {text.getText(0, -1)[-200:]!r} after typing {typed!r}")
    print(f"heard {said!r}")


def tail(pid, name, expected):
    pane, text = find_pane(pid, name)
    count = text.characterCount
    got = text.getText(max(0, count - len(expected)), count)
    if got != expected:
        fail(f"'{name}' ends in {got!r} ({count} characters), expected {expected!r}")
    print(f"{count} characters, ending in {got!r}")


def told(pid, expected, command):
    find_application(pid)
    notices = []

    def on_showing(event):
        try:
            if event.detail1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
                notices.append(event.source.name)
        except GLib.Error:
            pass

    listen(on_showing, "object:state-changed:showing", command,
           lambda: any(n.startswith(expected) for n in notices))
    if not any(n.startswith(expected) for n in notices):
        fail(f"no notification beginning {expected!r}; told {notices}")
    print(f"told {[n for n in notices if n.startswith(expected)][0]!r}")


def main(argv):
    if len(argv) >= 6 and argv[1] == "read":
        read(int(argv[2]), argv[3], argv[4], argv[5])
    elif len(argv) >= 6 and argv[1] == "hear":
        hear(int(argv[2]), argv[3], argv[4], argv[5:])
    elif len(argv) >= 5 and argv[1] == "told":
        told(int(argv[2]), argv[3], argv[4:])
    elif len(argv) == 5 and argv[1] == "tail":
        tail(int(argv[2]), argv[3], argv[4])
    else:
        fail("usage: screen_reader.py read|hear|tail|told PID NAME ... (see the script's head)")


if __name__ == "__main__":
    main(sys.argv)
