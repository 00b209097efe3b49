"""Memory of the desktop program: PSS summed over the program and all its
descendants (the window process and WebKit's own), three accounts online
against a demo proxy, with the window open and after it was closed to the
tray. Prints two RESULT lines (MiB).

    dbus-run-session -- /usr/bin/python3 bench/desktop_pss.py CLIENT_TEST PROXY BRAND

CLIENT_TEST is the program's test variant (the same program with a command
channel on stdin, which the measurement drives).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "desktop"))
import desktop_test as dt  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import demo_network  # noqa: E402
from processes import smaps_rollup, start_display, stop  # noqa: E402

SETTLE = float(os.environ.get("DESKTOP_BENCH_SETTLE", "10"))  # seconds before a reading


def descendants(root):
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids, label):
    """PSS of the processes; each one's share (anonymous, file) to stderr."""
    total = 0
    for p in pids:
        try:
            field = smaps_rollup(p)
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        print(f"{label}: {name} pss {field.get('Pss', 0)} KiB (anon {field.get('Pss_Anon', 0)},"
              f" file {field.get('Pss_File', 0)})", file=sys.stderr)
        total += field.get("Pss", 0)
    return total


def main():
    client_bin, proxy_bin, brand_path = sys.argv[1:4]
    dt.CLIENT = client_bin
    tmp = tempfile.mkdtemp(prefix="tarn-bench-")
    procs = []

    def spawn(argv, env):
        p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        procs.append(p)
        return p

    client = None
    try:
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_RUNTIME_DIR=runtime,
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
        xvfb, env["DISPLAY"] = start_display((1920, 1080), start_new_session=True)
        procs.append(xvfb)
        spawn(["openbox", "--sm-disable"], env)

        port, keys, brand_file = demo_network.demo_brand(proxy_bin, brand_path, tmp)
        spawn([proxy_bin, "--port", str(port), "--key-dir", keys], env)
        time.sleep(0.5)

        client = dt.Client(env, ["--brand", brand_file])
        client.wait_page()
        demo_network.put_online(lambda name, args: client.invoke(name, args)["ok"])
        time.sleep(SETTLE)
        window = pss_kib(descendants(client.proc.pid), "window")
        client.close_window()
        demo_network.wait_for(lambda: not client.state()["window"], what="window closed")
        time.sleep(SETTLE)
        tray = pss_kib(descendants(client.proc.pid), "tray")
        print(f"RESULT app_pss_mib_window {window / 1024:.1f}")
        print(f"RESULT app_pss_mib_tray {tray / 1024:.1f}")
    finally:
        if client:
            stop(client.proc)
        for p in reversed(procs):
            stop(p)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
