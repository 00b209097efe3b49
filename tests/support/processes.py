"""The processes of the Python tests and benchmarks: a virtual display, a
program's output lines read as they come, its memory, and stopping it."""

import os
import queue
import re
import signal
import subprocess
import threading
import time


def start_display(size, **popen_args):
    """Starts Xvfb on a free display of `size` (width, height).
    Returns (process, ":N"), or (process, None) when it did not start."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size[0]}x{size[1]}x24", "-nolisten",
         "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        **popen_args)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    return xvfb, (":" + number if number else None)


def stop(proc, sig=signal.SIGTERM, timeout=10, group=True):
    """Ends a process: `sig`, then SIGKILL after `timeout` seconds. With
    `group`, the process leads its own group and the signals end all of it."""
    if proc is None or proc.poll() is not None:
        return

    def send(s):
        if group:
            os.killpg(proc.pid, s)
        else:
            proc.send_signal(s)
    try:
        send(sig)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        proc.wait()


class Lines:
    """The lines of a text stream, read on a thread, each with the monotonic
    time it arrived."""

    def __init__(self, stream):
        self._queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._queue.put((time.monotonic(), line.rstrip("\r\n")))
        self._queue.put((time.monotonic(), None))

    def wait(self, accept, timeout, what, alive=None):
        """The first line `accept` takes, as (time, text); earlier lines are
        dropped. ProcessLookupError once the stream has ended, or `alive()`
        says the writer has and no line is left."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {what}")
            try:
                at, line = self._queue.get(timeout=min(left, 0.5))
            except queue.Empty:
                if alive and not alive() and self._queue.empty():
                    raise ProcessLookupError(f"the program ended before {what}")
                continue
            if line is None:
                self._queue.put((at, None))  # every later wait ends at once too
                raise ProcessLookupError(f"the program ended before {what}")
            if accept(line):
                return at, line


    def drain(self):
        """The lines that have arrived and were not waited for, as (time, text)."""
        out = []
        while True:
            try:
                at, line = self._queue.get_nowait()
            except queue.Empty:
                return out
            if line is None:
                self._queue.put((at, None))
                return out
            out.append((at, line))


def smaps_rollup(pid):
    """The sizes in /proc/PID/smaps_rollup (Rss, Pss, Pss_Anon, ...) in KiB."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        return {k: int(v) for k, v in re.findall(r"^(\w+):\s+(\d+) kB", f.read(), re.M)}
