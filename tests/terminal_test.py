#!/usr/bin/env python3
"""The console path as a user at a real terminal has it: tmux types into
vxterm, attached to `vantix --pty` as the board, and into `vantix -i FILE`.

  - a paste of 1,000 lines as one bracketed burst, and a 300-line text with a
    SAVE and its Y in the middle, each shows every echo and answer in order:
    the same as `vantix FILE` gives for the same text;
  - a paste with a refused line stops there and says which lines were not sent;
  - Up recalls the line typed before (from the history file), Ctrl-B and ESC
    stop a runaway word;
  - `vantix -i FILE` passes Ctrl-B and ESC to the board during the upload;
  - 1,000 lines uploaded by vxterm to `vantix --pty` take at most 1.5 times
    the virtual time that `vantix --stats FILE` reports (the ratio is printed;
    the best of three runs counts, as other work on the machine slows a run).

Waits poll for what must appear, with generous limits, so that a loaded
machine is slower, not failing.

    python3 tests/terminal_test.py --vantix build/host/vantix --vxterm build/host/vxterm
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120  # seconds for anything to appear
BOUND = 1.5


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=TIMEOUT):
    """Polls probe() until it returns a true value, which is returned."""
    end = time.time() + timeout
    while True:
        got = probe()
        if got:
            return got
        if time.time() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


class Board:
    """`vantix --pty` with its own store."""

    def __init__(self, vantix, tmp, name):
        self.proc = subprocess.Popen([vantix, "--pty", "--flash", os.path.join(tmp, name + ".bin")],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.path = self.proc.stdout.readline().decode().strip()
        if not self.path.startswith("/dev/"):
            raise Failure(f"vantix --pty printed {self.path!r}")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Pane:
    """A program in a tmux window of its own, its output logged."""

    def __init__(self, tmp, name, command):
        self.sock = ["tmux", "-L", f"vx{os.getpid()}{name}", "-f", "/dev/null"]
        self.log = os.path.join(tmp, name + ".log")
        open(self.log, "wb").close()
        # The program starts once the log is being written (on the Enter).
        env = f"env HOME={tmp} XDG_DATA_HOME={tmp}/data"
        subprocess.run(self.sock + ["new-session", "-d", "-x", "120", "-y", "40",
                                    f"sh -c 'read start; exec {env} {command}'"], check=True)
        subprocess.run(self.sock + ["pipe-pane", "-o", f"cat >> {self.log}"], check=True)
        self.keys("Enter")

    def text(self):
        """What the program wrote, line ends as LF, escape sequences left out."""
        raw = open(self.log, "rb").read().decode("latin-1")
        raw = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[78]", "", raw)
        return raw.replace("\r\n", "\n")

    def keys(self, *keys):
        subprocess.run(self.sock + ["send-keys"] + list(keys), check=True)

    def type(self, text):
        """Typed key by key (tmux would take a ";" for the end of its command)."""
        subprocess.run(self.sock + ["send-keys", "-H"] + [f"{ord(c):02x}" for c in text], check=True)

    def paste(self, tmp, text):
        path = os.path.join(tmp, "buffer.txt")
        open(path, "w").write(text)
        subprocess.run(self.sock + ["load-buffer", path], check=True)
        subprocess.run(self.sock + ["paste-buffer", "-p"], check=True)

    def wait(self, what, pattern, after=0):
        """The log's text once `pattern` (a regular expression) appears after offset `after`."""
        try:
            return wait_for(what, lambda: (lambda t: t if re.search(pattern, t[after:]) else None)(self.text()))
        except Failure as e:
            raise Failure(f"{e}; the screen ends {self.text()[-300:]!r}")

    def close(self):
        subprocess.run(self.sock + ["kill-server"], stderr=subprocess.DEVNULL)


def upload_output(vantix, tmp, texts):
    """What `vantix FILE` shows of these texts, from the first line sent on."""
    path = os.path.join(tmp, "oracle.fs")
    open(path, "w").write("".join(texts))
    done = subprocess.run([vantix, path], capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        raise Failure(f"vantix {path}: status {done.returncode}: {done.stderr.decode()}")
    out = done.stdout.decode("latin-1")
    return out[out.index(" ok\n") + 4:]


def check_pastes(vantix, vxterm, tmp):
    board = Board(vantix, tmp, "paste")
    pane = Pane(tmp, "paste", f"{vxterm} {board.path}")
    try:
        pane.wait("vxterm's start and the board's", r"connected; Ctrl-\] quits\n(.|\n)*MOT:.*\n ok\n")
        start = len(pane.text())
        pane.keys("Enter")  # answered once the start-up is over
        pane.wait("the board's prompt", r"^ ok\n", start)
        start = len(pane.text())
        burst = "".join(f"{i} 3 * .\n" for i in range(1000))
        saving = []
        for i in range(300):
            if i == 150:
                saving += ["1 SAVE\n", "Y\n"]
            elif i % 50 == 7:
                saving.append(f"// part {i // 50}\n")
            elif i % 10 == 3:
                saving.append(f": W{i} {i} 2 * ; ( twice {i}\n")
            else:
                saving.append(f"{i} {i} + .\n")
        expected = upload_output(vantix, tmp, [burst] + saving)
        pane.paste(tmp, burst)
        pane.wait("the answer to the 1,000th line", r"999 3 \* \.\n2997  ok\n", start)
        pane.paste(tmp, "".join(saving))
        last = re.escape(saving[-1].rstrip("\n")) + r"\n598  ok\n"
        shown = pane.wait("the answer to the 300th line", last, start)[start:]
        shown = shown[:shown.index(expected[-30:]) + 30]
        if shown != expected:
            at = next(i for i, (a, b) in enumerate(zip(shown + "\0", expected + "\0")) if a != b)
            raise Failure(f"pastes: at {at} shown {shown[at - 60:at + 60]!r}, "
                          f"expected {expected[at - 60:at + 60]!r}")
        print("1,000-line burst and 300 lines with SAVE: every answer in order")

        start = len(pane.text())
        pane.paste(tmp, "7 .\nNOPE\n8 .\n9 .\n")
        pane.wait("the refused line of a paste",
                  r"vxterm: paste:2:1: _not found; lines 3 to 4 of the paste were not sent\n", start)
        if "8 ." in pane.text()[start:]:
            raise Failure("a line after the refused one was sent")

        # A line typed by hand comes back with Up; Ctrl-B and ESC stop a word
        # that never ends.
        start = len(pane.text())
        pane.keys("1 2 + .", "Enter")
        pane.wait("the answer to a typed line", r"1 2 \+ \.\n3  ok\n", start)
        pane.type(": SPIN DO AGAIN ;\rSPIN\r")
        pane.wait("SPIN running", r"SPIN\n$", start)
        pane.keys("C-b")
        pane.wait("the Back-Ctrl notice", r"->BackOP", start)
        pane.keys("Escape")
        pane.wait("the cancelled word", r"Error:_Thread cancelled \(col 0\)\n", start)
        pane.keys("Up", "Up", "Up", "Enter")
        pane.wait("the recalled line", r"Thread cancelled(.|\n)*1 2 \+ \.\n3  ok\n", start)
        history = open(os.path.join(tmp, "data", "vantix", "vxterm-history")).read().split("\n")
        if history[:2] != ["1 2 + .", ": SPIN DO AGAIN ;"]:
            raise Failure(f"the history file holds {history!r}")
        print("paste refusal, history and Ctrl-B ESC: as typed")
    finally:
        pane.close()
        board.stop()


def check_file_keys(vantix, tmp):
    """vantix -i FILE: the keys reach the board while the file's last line runs."""
    path = os.path.join(tmp, "spin.fs")
    open(path, "w").write("1 2 + .\n: SPIN DO AGAIN ;\nSPIN\n")
    pane = Pane(tmp, "file", f"{vantix} --flash {tmp}/file.bin -i -t 600 {path}")
    try:
        pane.wait("SPIN running", r"\nSPIN\n$")
        pane.keys("C-b")
        pane.wait("the Back-Ctrl notice", r"->BackOP")
        pane.keys("Escape")
        pane.wait("the refused line", r"spin\.fs:3:1: _Thread cancelled\n")
        pane.keys("5 .", "Enter")
        pane.wait("the terminal after the file", r"5 \.\n5  ok\n")
        print("vantix -i FILE: Ctrl-B and ESC reach the board during the upload")
    finally:
        pane.close()


def check_rate(vantix, vxterm, tmp, attempts=3):
    """The best of a few runs counts: other work on the machine only slows a run."""
    path = os.path.join(tmp, "k1000.fs")
    open(path, "w").write("17 3 * DROP\n" * 1000)
    done = subprocess.run([vantix, "--stats", path], capture_output=True, timeout=TIMEOUT)
    virtual = float(re.search(rb"\(([0-9.]+) s at 48 MHz\)", done.stderr).group(1))
    ratios = []
    for attempt in range(attempts):
        board = Board(vantix, tmp, f"rate{attempt}")
        try:
            began = time.monotonic()
            up = subprocess.run([vxterm, board.path, path], capture_output=True, timeout=TIMEOUT)
            took = time.monotonic() - began
        finally:
            board.stop()
        if up.returncode != 0 or b"1000 lines sent, 0 refused" not in up.stderr:
            raise Failure(f"vxterm upload: status {up.returncode}: {up.stderr.decode()}")
        ratios.append(took / virtual)
        print(f"1,000 lines: vxterm to vantix --pty {took:.2f} s, vantix --stats {virtual:.3f} s virtual, "
              f"ratio {took / virtual:.2f} (bound {BOUND})")
        if ratios[-1] <= BOUND:
            return
    raise Failure(f"the upload took at best {min(ratios):.2f} times the board's time")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vantix", required=True)
    ap.add_argument("--vxterm", required=True)
    args = ap.parse_args()
    if not shutil.which("tmux"):
        print("terminal_test: tmux is not installed")
        return 1
    vantix, vxterm = os.path.abspath(args.vantix), os.path.abspath(args.vxterm)
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for check in (lambda: check_pastes(vantix, vxterm, tmp), lambda: check_file_keys(vantix, tmp),
                      lambda: check_rate(vantix, vxterm, tmp)):
            try:
                check()
            except (Failure, subprocess.TimeoutExpired) as e:
                print(f"FAIL: {e}")
                failed += 1
    print("terminal_test: " + (f"{failed} failed" if failed else "all passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
