"""The Windows program's window under Wine, with the WebView2 test runtime:
the time from the program's start to its window showing the page, and the
program's own working set with three accounts online, the window open and
then closed to the tray. Prints RESULT lines (milliseconds, MiB).

    python3 bench/win_window.py CLIENT_TEST_EXE PROXY BRAND

CLIENT_TEST_EXE is build-win/bin/tarn-afk-client-test.exe, PROXY the Linux
tree's tarn-demo-proxy, BRAND the demo brand file. Needs Wine, Xvfb, node and
Chromium (./dev setup windows) and the tree's test runtime
(build-win/webview2-runtime). The browser here is headless Chromium in
processes of its own, driven by the runtime's engine: its memory is neither
counted nor WebView2's, and its start (a fresh browser per window, as a
WebView2 environment has) is part of the time to the window.
"""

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
from win_tray import RUNS, SETTLE, WINE_RUN, Program, wine_path  # noqa: E402

ENGINE = os.path.join(ROOT, "tests", "webview2", "engine.mjs")
INSTALL = os.path.join(ROOT, "tests", "webview2", "install.sh")
PAGE = "https://tarn.localhost/index.html"


def mib(memory):
    return memory["working_set"] / 1048576


def main():
    exe, proxy_bin, brand_path = sys.argv[1:4]
    tree = os.path.dirname(os.path.dirname(os.path.abspath(exe)))
    tmp = tempfile.mkdtemp(prefix="tarn-winwindow-")
    env = dict(os.environ, WINEPREFIX=os.path.join(tree, "wine-webview"), WINEDEBUG="-all",
               TARN_WINE_TREE=tree)
    helpers = []
    program = None
    server = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"

    def spawn(argv, **kw):
        p = subprocess.Popen(argv, env=env, stderr=subprocess.DEVNULL, start_new_session=True,
                             **kw)
        helpers.append(p)
        return p

    try:
        xvfb, env["DISPLAY"] = start_display((1280, 1024), start_new_session=True)
        helpers.append(xvfb)
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=env, capture_output=True)
        spawn([server, "-p"], stdout=subprocess.DEVNULL)
        subprocess.run([INSTALL, tree], env=env, check=True, capture_output=True)

        engine = spawn(["node", ENGINE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                       text=True)
        events = Lines(engine.stdout)
        _, banner = events.wait(lambda text: text.startswith("engine "), 30, "the engine")
        env["TARN_WEBVIEW2_ENGINE"] = banner.split()[1]

        port, keys, brand_file = demo_network.demo_brand(proxy_bin, brand_path, tmp)
        spawn([proxy_bin, "--port", str(port), "--key-dir", keys], stdout=subprocess.DEVNULL)
        time.sleep(0.5)

        def start(run):
            data = os.path.join(tmp, f"data{run}")
            return Program(exe, env, ["--instance", f"tarn-bench-{os.getpid()}", "--data-dir",
                                      wine_path(data), "--brand", wine_path(brand_file)])

        timings = []
        for run in range(RUNS):
            program = start(run)
            at, _ = events.wait(lambda text: text.endswith(" loaded " + PAGE), 120,
                                "the window's page")
            timings.append((at - program.started) * 1000)
            print(f"start {run}: {timings[-1]:.0f} ms", file=sys.stderr)
            if run + 1 < RUNS:
                program.stop()
                program = None
                events.wait(lambda text: text.endswith(" closed"), 60, "the window's end")

        ids = demo_network.put_online(program.dispatch)
        time.sleep(SETTLE)
        open_memory = program.call("memory")
        program.call("close")
        events.wait(lambda text: text.endswith(" closed"), 60, "the window's end")
        time.sleep(SETTLE)
        closed_memory = program.call("memory")
        if not demo_network.all_online(program.dispatch, ids):
            raise AssertionError("an account went offline during the measurement")
        faults = [line for _, line in events.drain() if line.startswith("fault ")]
        if faults:
            raise AssertionError(f"the WebView2 test runtime reported: {faults}")

        timings.sort()
        print(f"RESULT app_win_ms_window_shown {timings[len(timings) // 2]:.0f}")
        print(f"RESULT app_win_mib_window_open {mib(open_memory):.1f}")
        print(f"RESULT app_win_mib_window_closed {mib(closed_memory):.1f}")
    finally:
        if program:
            program.stop()
        for p in reversed(helpers):
            stop(p, group=False)
        subprocess.run([server, "-k"], env=env, capture_output=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
