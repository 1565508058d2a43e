#!/usr/bin/python3
"""Runs the command blocks of the guides as a reader pastes them.

    command_blocks.py --source DIR (--build DIR | --installed)

Every ```sh block of the README, docs/simulator.md and
docs/integrator-guide.md is run as written, the blocks of one section in one
fresh shell (a clean environment, bash -e), from the top of a clone of the
sources whose build/ is the build folder given. In a fresh shell, the
README's PATH line comes first, as a reader who built the clone types it
once per shell; with --installed it does not, and the installed programs
answer. The teardown of the private TANGO database runs alone, in a shell
of its own. A block that is the project's own build or test command
(./scripts/..., ctest) is what this run presupposes and is not run; any
other block that no recipe below runs fails the test, so that a new block
is run from the day it is written.

Meant to run under scripts/with-private-network (fixed ports collide with
nothing, tango-db.site resolves to this machine, nothing outlives the run)
and scripts/with-x11: every panel the blocks start shows its window there
(with no session bus, as with-x11 gives none, so that none is autolaunched),
is closed through the window manager once it is up (Alt+F4), and must end
with status 0; an error box fails the run. The sections without a database
and those with one run side by side, each with a session (runtime folder)
of its own. Exits 77 (skipped) when a tool the blocks use is missing.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

GUIDES = ["README.md", "docs/simulator.md", "docs/integrator-guide.md"]
MAIN_WINDOW = "Tarnwick (v1.0 - September 7, 2006)"
BOX_TITLES = {"Error", "Tarnwick"}

# The README line that puts the built programs on PATH.
PATH_LINE = ("README.md", "Two commands (Debian 12)")

# Sections run in order, each in a fresh shell; the two lanes run side by
# side. The facility's and the integrator guide's sections need the private
# database, which is set up first and torn down last.
WITHOUT_DATABASE = [
    ("README.md", "The simulator"),
    ("docs/simulator.md", "Quick start"),
    ("docs/simulator.md", "Describing an installation"),
    ("docs/simulator.md", "Large installations"),
    ("docs/simulator.md", "Faults on demand"),
]
WITH_DATABASE = [
    ("docs/simulator.md", "A private TANGO database"),
    ("docs/simulator.md", "In a facility with a TANGO database"),
    ("docs/integrator-guide.md", "Finding the device server"),
    ("docs/integrator-guide.md", "What the device server must offer"),
    ("docs/integrator-guide.md", "Diagnostics"),
    ("docs/simulator.md", "Tearing it down"),
]
# Sections that leave servers running on purpose, and the one that ends them.
SETUP = ("docs/simulator.md", "A private TANGO database")
TEARDOWN = ("docs/simulator.md", "Tearing it down")

# The facility's database, as its /etc/tangorc would name it, for the
# integrator guide, whose reader works in a facility.
FACILITY_TANGO_HOST = "tango-db.site:10000"

# Lines each section must print (beside ending with status 0).
EXPECTED = {
    ("README.md", "The simulator"): ["vidmux-sim: ready tango://127.0.0.1:10123/ZELB/VIDMUX"],
    ("docs/simulator.md", "Quick start"): [
        "vidmux-sim: ready tango://127.0.0.1:10123/ZELB/VIDMUX (20 cameras, 9 servers)"],
    ("docs/simulator.md", "Describing an installation"): [
        "vidmux-sim: ready tango://127.0.0.1:10124/LAB/MUX2 (30 cameras, 8 servers)"],
    ("docs/simulator.md", "Large installations"): ["(1000 cameras, 40 servers)"],
    ("docs/simulator.md", "A private TANGO database"): [
        "the tango schema is in place", "TANGO database ready at 127.0.0.1:10000",
        "vidmux-sim: ready tango://127.0.0.1:", "20 cameras"],
    ("docs/simulator.md", "In a facility with a TANGO database"): [
        "/TRIAL/VIDMUX (20 cameras, 9 servers) as vidmux-sim/trial in the TANGO database"],
    ("docs/integrator-guide.md", "What the device server must offer"): ["20 9 "],
}

TOOLS = ["bash", "xdotool", "mariadb-install-db", "mariadbd", "mysql", "tango_admin",
         "/usr/lib/tango/DataBaseds"]


def read_blocks(source):
    """[(guide, section, text)] of every ```sh block, in order."""
    blocks = []
    for guide in GUIDES:
        section, block, indent = None, None, ""
        with open(os.path.join(source, guide), encoding="utf-8") as f:
            for line in f.read().split("\n"):
                fence = re.match(r"^( *)```(\w*)$", line)
                if block is None:
                    heading = re.match(r"^#{2,3} (.*)$", line)
                    if heading:
                        section = heading.group(1)
                    elif fence and fence.group(2) == "sh":
                        block, indent = [], fence.group(1)
                elif fence and fence.group(2) == "":
                    blocks.append((guide, section, "\n".join(block) + "\n"))
                    block = None
                else:
                    block.append(line[len(indent):] if line.startswith(indent) else line)
    return blocks


def is_build_command(text):
    commands = [l for l in text.split("\n") if l.strip() and not l.lstrip().startswith("#")]
    return bool(commands) and all(re.match(r"^(\./scripts/|ctest )", c) for c in commands)


def panel_starts(text):
    """How many times the text starts the panel (a command word `tarnwick`)."""
    count = 0
    for line in text.split("\n"):
        words = line.split("#")[0].split()
        while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
            words.pop(0)
        count += bool(words) and words[0] == "tarnwick"
    return count


class PanelCloser(threading.Thread):
    """Closes every panel window once it is up, and answers (and counts as
    failures) the boxes that show instead."""

    def __init__(self):
        super().__init__(daemon=True)
        self.closed = 0
        self.boxes = []
        self.stopping = threading.Event()
        self.tried = {}

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)

    def run(self):
        while not self.stopping.wait(0.2):
            found = self.xdotool("search", "--onlyvisible", "--class", "^Tarnwick$").stdout.split()
            # A window is told by its identifier and its process: a later
            # panel may get the identifier of one that went.
            windows = [(window, self.xdotool("getwindowpid", window).stdout.strip())
                       for window in found]
            self.tried = {seen: at for seen, at in self.tried.items() if seen in windows}
            for seen in windows:
                window = seen[0]
                title = self.xdotool("getwindowname", window).stdout.strip()
                last = self.tried.get(seen)
                if last is not None and time.monotonic() - last < 2:
                    continue  # asked a moment ago: give it time to go
                if title == MAIN_WINDOW:
                    if last is None:
                        self.closed += 1
                    key = "alt+F4"
                elif title in BOX_TITLES:
                    if last is None:
                        self.boxes.append(title)
                    key = "Return"
                else:
                    continue
                self.tried[seen] = time.monotonic()
                self.xdotool("windowactivate", "--sync", window, "key", "--clearmodifiers", key)


def processes_of_session(session):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[3]) == session and fields[0] != "Z":
                    pids.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return pids


class Lane:
    """Sections run one after the other, each in a fresh shell."""

    def __init__(self, name, sections, blocks, clone, home, prologue, work):
        self.name, self.sections, self.blocks = name, sections, blocks
        self.clone, self.home, self.prologue = clone, home, prologue
        self.runtime = os.path.join(work, "runtime-" + name)
        os.makedirs(self.runtime, mode=0o700)
        self.failures, self.log, self.starts = [], [], 0
        self.setup_session = None

    def environment(self, guide):
        env = {"HOME": self.home, "LANG": "C.UTF-8", "USER": os.environ.get("USER", "root"),
               "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "DISPLAY": os.environ["DISPLAY"], "XAUTHORITY": os.environ["XAUTHORITY"],
               "XDG_RUNTIME_DIR": self.runtime,
               # scripts/with-x11's: no session bus, so that a panel does
               # not autolaunch one (dbus-launch) that outlives its section.
               "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]}
        if guide == "docs/integrator-guide.md":
            env["TANGO_HOST"] = FACILITY_TANGO_HOST
        return env

    def run_section(self, key):
        texts = [text for guide, section, text in self.blocks
                 if (guide, section) == key and not is_build_command(text)]
        script = self.prologue + "\n".join(texts)
        self.starts += panel_starts(script)
        started = time.monotonic()
        # Into a file: servers started in the background keep writing there
        # after the shell has ended.
        with tempfile.TemporaryFile(mode="w+") as out:
            shell = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", script],
                                     cwd=self.clone, env=self.environment(key[0]),
                                     stdout=out, stderr=subprocess.STDOUT,
                                     start_new_session=True)
            try:
                shell.wait(timeout=120)
            except subprocess.TimeoutExpired:
                os.killpg(shell.pid, signal.SIGKILL)
                shell.wait()
                self.failures.append(f"{key[0]} > {key[1]}: still running after 120 s")
            out.seek(0)
            output = out.read()
        took = time.monotonic() - started
        self.log.append(f"===== {key[0]} > {key[1]} (status {shell.returncode}, {took:.1f} s)\n"
                        + output)
        print(f"[ figures  ] {key[0]} > {key[1]}: {took:.1f} s", flush=True)
        if shell.returncode != 0:
            self.failures.append(f"{key[0]} > {key[1]}: ended with status {shell.returncode}")
        for line in EXPECTED.get(key, []):
            if line not in output:
                self.failures.append(f"{key[0]} > {key[1]}: printed no line with {line!r}")
        return shell.pid

    def check_nothing_left(self, key, session):
        # A server the section stopped last may take a moment to end.
        deadline = time.monotonic() + 10
        while processes_of_session(session) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = processes_of_session(session)
        if left:
            names = []
            for pid in left:
                try:
                    with open(f"/proc/{pid}/comm") as f:
                        names.append(f"{f.read().strip()} ({pid})")
                except OSError:
                    pass
            self.failures.append(f"{key[0]} > {key[1]}: left running: {', '.join(names)}")
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def run(self):
        for key in self.sections:
            session = self.run_section(key)
            if key == SETUP:
                self.setup_session = session  # its servers run until the teardown
                continue
            self.check_nothing_left(key, session)
            if key == TEARDOWN and self.setup_session is not None:
                self.check_nothing_left(SETUP, self.setup_session)
                if os.path.exists(os.path.join(self.home, "tango-db")):
                    self.failures.append("the teardown left ~/tango-db")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--build")
    where.add_argument("--installed", action="store_true")
    args = parser.parse_args()

    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    if "DISPLAY" not in os.environ or "DBUS_SESSION_BUS_ADDRESS" not in os.environ \
            or not os.environ.get("PRIVATE_NETWORK"):
        print("run it under scripts/with-private-network and scripts/with-x11", file=sys.stderr)
        return 2

    source = os.path.abspath(args.source)
    blocks = read_blocks(source)
    failures = []

    # Every block is run by a section below, is the PATH line, or is a build command.
    run = set(WITHOUT_DATABASE) | set(WITH_DATABASE) | {PATH_LINE}
    for guide, section, text in blocks:
        if (guide, section) not in run and not is_build_command(text):
            failures.append(f"{guide} > {section}: a command block that no recipe runs:\n{text}")
    path_lines = [text for guide, section, text in blocks
                  if (guide, section) == PATH_LINE and not is_build_command(text)]
    if len(path_lines) != 1 or "export PATH=" not in path_lines[0]:
        failures.append(f"no single PATH line in {PATH_LINE[0]} > {PATH_LINE[1]}")

    work = tempfile.mkdtemp(prefix="docs-command-blocks.")
    try:
        # A clone: the sources, with the build folder at build/.
        clone = os.path.join(work, "clone")
        os.mkdir(clone)
        for entry in os.listdir(source):
            if entry not in ("build", ".git"):
                os.symlink(os.path.join(source, entry), os.path.join(clone, entry))
        if args.build:
            os.symlink(os.path.abspath(args.build), os.path.join(clone, "build"))
        home = os.path.join(work, "home")
        os.mkdir(home)
        prologue = "" if args.installed or not path_lines else path_lines[0]

        closer = PanelCloser()
        closer.start()
        lanes = [Lane("plain", WITHOUT_DATABASE, blocks, clone, home, prologue, work),
                 Lane("database", WITH_DATABASE, blocks, clone, home, prologue, work)]
        threads = [threading.Thread(target=lane.run) for lane in lanes]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        closer.stopping.set()
        closer.join()

        for lane in lanes:
            print("\n".join(lane.log))
            failures += lane.failures
        starts = sum(lane.starts for lane in lanes)
        if closer.boxes:
            failures.append(f"message boxes instead of a loaded panel: {closer.boxes}")
        if closer.closed != starts:
            failures.append(f"the blocks start the panel {starts} times, "
                            f"{closer.closed} loaded windows were closed")
        print(f"[ figures  ] {starts} panel starts, {closer.closed} loaded and closed")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("command blocks: all ran as written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
