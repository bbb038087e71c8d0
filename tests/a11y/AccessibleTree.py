#!/usr/bin/python3
"""The windows as a screen reader reads them: the accessibility tree of the
real program (tav4100-sim), through AT-SPI. AccessibleTree.sh runs it on an X
display and in a D-Bus session of the test's own.

Every control a user can reach (showing, enabled, focusable) has a name; the
SET buttons and the lights name their relay, and a light's name follows its
state; the record editor's fields and weekday boxes are named.

Usage: AccessibleTree.py PROGRAM   (with DISPLAY and the D-Bus session set)
Exit status: 0 passed, 1 failed.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 30.0  # the longest wait for the program to show something


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            self.count += 1
        return ok


def inside(program):
    import pyatspi

    failures = Failures()
    # What the program says goes to a file, told when it ends before its time.
    app_errors = tempfile.TemporaryFile()
    app_process = subprocess.Popen([program], stdout=subprocess.DEVNULL,
                                   stderr=app_errors)

    def wait_for(find, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            found = find()
            if found:
                return found
            if app_process.poll() is not None:
                app_errors.seek(0)
                print("the program ended with status %d: %s" % (
                    app_process.returncode, app_errors.read().decode(errors="replace")))
                break
            time.sleep(0.1)
        failures.check(False, "waiting for " + what)
        return None

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == app_process.pid:
                    return app
            except Exception:
                pass
        return None

    def nodes(root):
        stack = [root]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            yield node
            try:
                stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
            except Exception:
                pass

    def window(title_start):
        app = application()
        if app is None:
            return None
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name.startswith(title_start):
                return w
        return None

    def reachable(node):
        states = node.getState()
        return (states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
                and states.contains(pyatspi.STATE_ENABLED)
                and states.contains(pyatspi.STATE_FOCUSABLE))

    def named(root, name):
        return next((n for n in nodes(root) if n.name == name), None)

    def press(root, name):
        node = named(root, name)
        if not failures.check(node is not None, "a control named %r" % name):
            return False
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("Press", "press", "click"):
                return action.doAction(i)
        return action.doAction(0)

    def every_reachable_control_is_named(root, where):
        reached = [n for n in nodes(root) if reachable(n)]
        failures.check(len(reached) > 0, "%s: controls a user can reach" % where)
        for node in reached:
            failures.check(node.name.strip() != "",
                           "%s: %s %r has a name" % (where, node.getRoleName(), node.name))
        return reached

    try:
        main = wait_for(lambda: window("TAV4100 v161203"), "the main window in the tree")
        if main is None:
            return 1
        reached = every_reachable_control_is_named(main, "main window")
        names = {n.name for n in reached}
        for k in range(1, 9):
            failures.check("Relay %d" % k in names, "SET button 'Relay %d' can be reached" % k)
        lights = {n.name for n in nodes(main) if n.name.startswith("Relay ") and ":" in n.name}
        failures.check(lights == {"Relay %d: off" % k for k in range(1, 9)},
                       "eight lights named 'Relay N: off': %s" % sorted(lights))

        # Relay 3 on: activate, compose, write; its light's name follows.
        press(main, "Activate")
        wait_for(lambda: named(main, "Activated..."), "the status 'Activated...'")
        press(main, "Relay 3")
        set_button = named(main, "Relay 3")
        wait_for(lambda: set_button.description == "set: on", "SET button 3 to be set")
        press(main, "Write")
        light = wait_for(lambda: named(main, "Relay 3: on"), "the light 'Relay 3: on'")
        failures.check(light is not None, "the light of relay 3 is named 'Relay 3: on'")
        failures.check(named(main, "Relay 4: off") is not None, "relay 4's light still off")
        board = window("TAV4100 relay board")
        if board is not None:
            failures.check(wait_for(lambda: named(board, "Relay lamps: 3 on"),
                                    "the board's lamps") is not None,
                           "the board's lamps are named 'Relay lamps: 3 on'")

        # The editor, entering a record: its fields and weekday boxes are named.
        press(main, "Edit")
        editor = wait_for(lambda: window("TAV4100 Relay Timer Details"), "the record editor")
        if editor is not None:
            every_reachable_control_is_named(editor, "editor, browsing")
            press(editor, "New")
            field = wait_for(lambda: next((n for n in nodes(editor)
                                           if n.name == "ON hour" and reachable(n)), None),
                             "the editor in edit mode")
            reached = every_reachable_control_is_named(editor, "editor, entering")
            names = {n.name for n in reached}
            for name in ("Relay", "ON day", "ON month", "ON year", "ON hour", "ON minute",
                         "ON second", "OFF day", "OFF hour", "OFF second", "Toggle ON",
                         "Toggle OFF", "Sunday", "Monday", "Saturday"):
                failures.check(name in names, "editor field %r can be reached" % name)
            failures.check("New" not in names and "OK" not in names,
                           "the browse buttons cut off in edit mode cannot be reached")
            failures.check(field is not None, "ON hour is named")
    finally:
        app_process.send_signal(signal.SIGTERM)
        try:
            app_process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app_process.kill()
            app_process.wait()
    print("%d failed" % failures.count)
    return 1 if failures.count else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(inside(os.path.abspath(sys.argv[1])))
