"""The Windows program under Wine, in the tray: the time from its start to the
tray icon, and its memory with three accounts online against a demo proxy
(working set and private bytes as Windows reports them to the process).
Prints RESULT lines (milliseconds, MiB).

    python3 bench/win_tray.py CLIENT_TEST_EXE PROXY BRAND

CLIENT_TEST_EXE is build-win/bin/tarn-afk-client-test.exe (the program with a
command channel on stdin), PROXY the Linux tree's tarn-demo-proxy, BRAND the
demo brand file. Needs Wine and Xvfb (./dev setup windows). The window is not
measured: Wine has no WebView2 runtime.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import demo_network  # noqa: E402
from processes import Lines, start_display, stop  # noqa: E402

RUNS = int(os.environ.get("WIN_BENCH_RUNS", "3"))  # start-up timings; the median is kept
SETTLE = float(os.environ.get("WIN_BENCH_SETTLE", "10"))  # seconds before the memory reading
WINE_RUN = os.path.join(ROOT, "cmake", "windows", "wine-run.sh")


def wine_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Program:
    """The test variant: commands on stdin, its log and answers on stdout."""

    def __init__(self, exe, env, args):
        self.started = time.monotonic()
        self.proc = subprocess.Popen([WINE_RUN, exe] + args, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, encoding="utf-8", errors="replace",
                                     start_new_session=True)
        self.lines = Lines(self.proc.stdout)
        self.next_id = 0

    def wait_line(self, predicate, timeout=120, what="a line"):
        return self.lines.wait(predicate, timeout, what)

    def call(self, verb, *rest):
        self.next_id += 1
        tag = f"c{self.next_id}"
        self.proc.stdin.write(" ".join([verb, tag, *rest]) + "\n")
        self.proc.stdin.flush()
        _, line = self.wait_line(lambda text: text.startswith(tag + " "), what=f"{verb} answer")
        status, _, body = line[len(tag) + 1:].partition(" ")
        if status != "ok":
            raise AssertionError(f"{verb} {rest}: {body}")
        return json.loads(body)

    def dispatch(self, name, args):
        return self.call("dispatch", name, json.dumps(args))

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            # The program alone, not its process group: whatever of Wine's
            # may have joined it stays up, so that every start is timed alike.
            stop(self.proc, group=False)


class WineSession:
    """What a measurement runs in: a virtual display, the prefix's Wine server
    kept up (and Wine's desktop process already running, so that a start
    times the program, not Wine), helper processes and a scratch folder; all
    of it ended on leaving."""

    def __init__(self, prefix, prefix_name):
        self.tmp = tempfile.mkdtemp(prefix=prefix_name)
        self.env = dict(os.environ, WINEPREFIX=prefix)
        self.helpers = []
        self.program = None
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"

    def spawn(self, argv, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        p = subprocess.Popen(argv, env=self.env, stderr=subprocess.DEVNULL,
                             start_new_session=True, **kw)
        self.helpers.append(p)
        return p

    def __enter__(self):
        xvfb, self.env["DISPLAY"] = start_display((1280, 1024), start_new_session=True)
        self.helpers.append(xvfb)
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=self.env, capture_output=True)
        self.spawn([self.server, "-p"])
        return self

    def __exit__(self, *_):
        if self.program:
            self.program.stop()
        for p in reversed(self.helpers):
            stop(p, group=False)
        subprocess.run([self.server, "-k"], env=self.env, capture_output=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def demo_network(self, proxy_bin, brand_path):
        """A demo proxy on a free port and a brand file trusting it."""
        port, keys, brand_file = demo_network.demo_brand(proxy_bin, brand_path, self.tmp)
        self.spawn([proxy_bin, "--port", str(port), "--key-dir", keys])
        time.sleep(0.5)
        return brand_file

    def start(self, exe, run, brand_file, *extra):
        data = os.path.join(self.tmp, f"data{run}")
        self.program = Program(exe, self.env, [*extra, "--instance", f"tarn-bench-{os.getpid()}",
                                               "--data-dir", wine_path(data), "--brand",
                                               wine_path(brand_file)])
        return self.program


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    exe, proxy_bin, brand_path = sys.argv[1:4]
    tree = os.path.dirname(os.path.dirname(os.path.abspath(exe)))
    prefix = os.environ.get("WINEPREFIX", os.path.join(tree, "wine-desktop"))
    with WineSession(prefix, "tarn-winbench-") as session:
        brand_file = session.demo_network(proxy_bin, brand_path)
        timings = []
        for run in range(RUNS):
            program = session.start(exe, run, brand_file, "--hidden")
            at, _ = program.wait_line(lambda text: text.startswith("log tray "),
                                      what="the tray icon")
            timings.append((at - program.started) * 1000)
            print(f"start {run}: {timings[-1]:.0f} ms", file=sys.stderr)
            if run + 1 < RUNS:
                program.stop()

        ids = demo_network.put_online(program.dispatch)
        time.sleep(SETTLE)
        memory = program.call("memory")
        if not demo_network.all_online(program.dispatch, ids):
            raise AssertionError("an account went offline during the measurement")

        print(f"RESULT app_win_ms_tray_start {median(timings):.0f}")
        print(f"RESULT app_win_mib_tray {memory['working_set'] / 1048576:.1f}")
        # Wine leaves the private bytes at zero: only a real figure is printed.
        if memory["private"]:
            print(f"RESULT app_win_mib_tray_private {memory['private'] / 1048576:.1f}")
        else:
            print("private bytes: not reported by Wine", file=sys.stderr)


if __name__ == "__main__":
    main()
