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
                             [--emulator qemu-aarch64 --proxy-build build]

With --emulator, the build tree is a cross-built one (build-arm64): its
program runs under the emulator against the build machine's demo proxy from
--proxy-build, holding the tree's own demo key, and the figures are named
`headless_<arch>_qemu_*`. They are rough: qemu-user's own memory and its
translated code count in, and the guest's pages are the emulator's.
"""
import argparse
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
ARGS = argparse.ArgumentParser()
ARGS.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
ARGS.add_argument("idle", nargs="?", type=float, default=20.0)
ARGS.add_argument("--emulator")
ARGS.add_argument("--proxy-build")
ARGS = ARGS.parse_args()
BUILD = os.path.abspath(ARGS.build)
IDLE = ARGS.idle
PROGRAM = os.path.join(BUILD, "src/shell/gtk/tarn-afk-client-demo")
PROXY = os.path.join(os.path.abspath(ARGS.proxy_build or BUILD), "tools/demo-proxy/tarn-demo-proxy")
EMULATOR = ARGS.emulator.split() if ARGS.emulator else []
NAME = "headless"
if EMULATOR:
    NAME = "headless_" + os.path.basename(EMULATOR[0]).removeprefix("qemu-") + "_qemu"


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
        prog = subprocess.Popen(EMULATOR + [PROGRAM, "--headless", "--port", "0",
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
        print(f"headless program, 3 accounts online, {IDLE:g} s idle"
              + (f", under {' '.join(EMULATOR)} (rough: the emulator's own memory counts in)"
                 if EMULATOR else ""))
        print(f"RESULT {NAME}_pss_kib {sizes['Pss']}")
        print(f"RESULT {NAME}_rss_kib {sizes['Rss']}")
        t0 = time.monotonic()
        prog.terminate()
        status = prog.wait(30)
        print(f"stopped by SIGTERM with status {status}")
        print(f"RESULT {NAME}_stop_ms {(time.monotonic() - t0) * 1000:.0f}")
    finally:
        for p in reversed(procs):
            stop(p, group=False)
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
