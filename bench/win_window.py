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
import subprocess
import sys
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import demo_network  # noqa: E402
from processes import Lines  # noqa: E402
from win_tray import RUNS, SETTLE, WineSession, median  # noqa: E402

ENGINE = os.path.join(ROOT, "tests", "webview2", "engine.mjs")
INSTALL = os.path.join(ROOT, "tests", "webview2", "install.sh")
PAGE = "https://tarn.localhost/index.html"


def mib(memory):
    return memory["working_set"] / 1048576


def main():
    exe, proxy_bin, brand_path = sys.argv[1:4]
    tree = os.path.dirname(os.path.dirname(os.path.abspath(exe)))
    with WineSession(os.path.join(tree, "wine-webview"), "tarn-winwindow-") as session:
        env = session.env
        env.update(WINEDEBUG="-all", TARN_WINE_TREE=tree)
        subprocess.run([INSTALL, tree], env=env, check=True, capture_output=True)
        engine = session.spawn(["node", ENGINE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True)
        events = Lines(engine.stdout)
        _, banner = events.wait(lambda text: text.startswith("engine "), 30, "the engine")
        env["TARN_WEBVIEW2_ENGINE"] = banner.split()[1]
        brand_file = session.demo_network(proxy_bin, brand_path)

        timings = []
        for run in range(RUNS):
            program = session.start(exe, run, brand_file)
            at, _ = events.wait(lambda text: text.endswith(" loaded " + PAGE), 120,
                                "the window's page")
            timings.append((at - program.started) * 1000)
            print(f"start {run}: {timings[-1]:.0f} ms", file=sys.stderr)
            if run + 1 < RUNS:
                program.stop()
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

        print(f"RESULT app_win_ms_window_shown {median(timings):.0f}")
        print(f"RESULT app_win_mib_window_open {mib(open_memory):.1f}")
        print(f"RESULT app_win_mib_window_closed {mib(closed_memory):.1f}")


if __name__ == "__main__":
    main()
