#!/usr/bin/env python3
"""The headless program's memory with three accounts online: starts the demo
proxy (this tree's key, on a free port the program is told with --proxy-port) and
`tarn-afk-client-demo --headless` on a fresh data folder, adds three accounts
through the page's commands, waits until all three are online and idle for a
while, then prints the process's proportional and resident set sizes from
/proc/PID/smaps_rollup as `RESULT headless_pss_kib N` and
`RESULT headless_rss_kib N`; then stops it with SIGTERM, as the user service
does, and prints how long it took to end (`RESULT headless_stop_ms N`, the
core's shutdown with three accounts leaving) and its exit status.

    bench/headless_memory.py [build dir, default build] [idle seconds, default 20]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import demo_network  # noqa: E402
from processes import smaps_rollup, stop  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
IDLE = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
PROGRAM = os.path.join(BUILD, "src/shell/gtk/tarn-afk-client-demo")
PROXY = os.path.join(BUILD, "tools/demo-proxy/tarn-demo-proxy")


def main():
    home = tempfile.mkdtemp(prefix="tarn-headless-bench-")
    procs = []
    try:
        proxy_port = demo_network.free_port()
        proxy = subprocess.Popen([PROXY, "--port", str(proxy_port), "--key-dir",
                                  os.path.join(BUILD, "demo-key")],
                                 stdout=subprocess.PIPE, text=True)
        procs.append(proxy)
        if "127.0.0.1" not in proxy.stdout.readline():
            sys.exit("headless_memory: the demo proxy did not start")
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        prog = subprocess.Popen([PROGRAM, "--headless", "--port", "0",
                                 "--proxy-port", str(proxy_port)], env=env,
                                stdout=subprocess.PIPE, text=True)
        procs.append(prog)
        banner = prog.stdout.readline()
        port = int(re.search(r"127\.0\.0\.1:(\d+)", banner).group(1))
        with open(os.path.join(home, "net.tarnhold.afkclient", "token")) as f:
            token = f.read().strip()

        def ipc(name, args=None):
            return demo_network.ipc(port, token, name, args)

        demo_network.put_online(ipc, timeout=90)
        time.sleep(IDLE)
        sizes = smaps_rollup(prog.pid)
        print(f"headless program, 3 accounts online, {IDLE:g} s idle")
        print(f"RESULT headless_pss_kib {sizes['Pss']}")
        print(f"RESULT headless_rss_kib {sizes['Rss']}")
        t0 = time.monotonic()
        prog.terminate()
        status = prog.wait(30)
        print(f"stopped by SIGTERM with status {status}")
        print(f"RESULT headless_stop_ms {(time.monotonic() - t0) * 1000:.0f}")
    finally:
        for p in reversed(procs):
            stop(p, group=False)
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
