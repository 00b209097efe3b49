"""Fault soak: three accounts online through tarn-host against the demo proxy,
which is killed and restarted (down 1 to 40 s), frozen for 40 s (SIGSTOP) and
made to kick every account; ten faults in all (three with --quick).

    python3 bench/fault_soak.py HOST PROXY BRAND [--quick]

After each fault it waits until every account has dropped and is online
again. A fault counts as recovered when each account was back no later than
the reconnect the schedule had planned for it once the proxy was usable again
(the first "retryAt" from then on, or that moment itself for an attempt already
under way), plus the connect queue of three accounts and the time to connect,
verify, log in and reach the target. Progress goes to stderr; stdout gets

    RESULT fault_recoveries N          (recovered faults, out of all)
    RESULT fault_worst_recover_s S     (longest fault end to all online)
    RESULT fault_rss_growth_kib K      (host RSS after the last recovery
                                        minus after the first)
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import demo_network  # noqa: E402
from processes import stop  # noqa: E402

ACCOUNTS = ["Soak_1", "Soak_2", "Soak_3"]
QUEUE_S = 3 * 4  # three accounts, 4 s apart
ARRIVAL_S = 15  # connect, verify, log in and move, with room to spare
GIVE_UP_S = 240  # a fault not recovered by then is counted as failed
SETTLE_S = 5  # online this long before the next fault

FULL = [("kill", 1), ("kick", 0), ("freeze", 40), ("kill", 10), ("kick", 0),
        ("kill", 25), ("freeze", 40), ("kill", 40), ("kick", 0), ("kill", 5)]
QUICK = [("kill", 1), ("freeze", 40), ("kick", 0)]


def log(msg):
    print(f"fault soak: {msg}", file=sys.stderr, flush=True)


def read_line(f, timeout):
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([f], [], [], left)[0]:
            raise TimeoutError("no answer")
        chunk = os.read(f.fileno(), 1)
        if not chunk:
            raise EOFError("closed")
        line += chunk
    return line.decode().rstrip("\n")


class Proxy:
    def __init__(self, binary, key_dir, port):
        self.binary, self.key_dir, self.port = binary, key_dir, port
        self.proc = None

    def start(self):
        for _ in range(20):
            p = subprocess.Popen(
                [self.binary, "--port", str(self.port), "--key-dir", self.key_dir,
                 "--brand-id", "demo", "--control"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                if "dinleniyor" in read_line(p.stdout, 10):
                    self.proc = p
                    return
            except (TimeoutError, EOFError):
                pass
            p.kill()
            p.wait()
            time.sleep(0.5)  # the port is not free yet
        raise RuntimeError("the demo proxy does not start")

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return read_line(self.proc.stdout, 30)

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.stdin.close()  # the proxy ends with its input
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Host:
    def __init__(self, binary, brand, data_dir):
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--brand", brand, "--data-dir", data_dir],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.token = read_line(self.proc.stdout, 30).removeprefix("token ")
        self.port = int(re.search(r":(\d+)/", read_line(self.proc.stdout, 10)).group(1))

    def ipc(self, name, args=None):
        return demo_network.ipc(self.port, self.token, name, args)

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))

    def stop(self):
        stop(self.proc, group=False)


def wait_all_online(host, ids, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if demo_network.all_online(host.ipc, ids):
            return True
        time.sleep(0.25)
    return False


def watch_recovery(host, ids, usable_ms):
    """Polls the statuses until every account has dropped (a state other
    than online since the fault began) and is online again. Returns, per
    account, (back_ms, planned_ms) or None when it did not come back."""
    dropped = dict.fromkeys(ids, False)
    planned = dict.fromkeys(ids, None)  # first reconnect planned from usable_ms on
    back = dict.fromkeys(ids, None)
    deadline = time.monotonic() + GIVE_UP_S
    while time.monotonic() < deadline and not all(back.values()):
        st = host.ipc("bot_statuses")
        now_ms = time.time() * 1000
        for i in ids:
            s = st.get(i, {})
            if s.get("state") != "online":
                dropped[i] = True
            retry = s.get("retryAt")
            if (s.get("state") == "waiting" and retry is not None and retry >= usable_ms and
                    planned[i] is None and back[i] is None):
                planned[i] = retry
            if s.get("state") == "online" and dropped[i] and back[i] is None:
                back[i] = now_ms
        time.sleep(0.25)
    return {i: (back[i], planned[i] if planned[i] is not None else usable_ms) if back[i]
            else None for i in ids}


def main():
    host_bin, proxy_bin, brand_src = sys.argv[1:4]
    faults = QUICK if "--quick" in sys.argv[4:] else FULL
    tmp = tempfile.mkdtemp(prefix="tarn-soak-")
    proxy = host = None
    try:
        port, key_dir, brand_path = demo_network.demo_brand(proxy_bin, brand_src, tmp)
        proxy = Proxy(proxy_bin, key_dir, port)
        proxy.start()
        host = Host(host_bin, brand_path, os.path.join(tmp, "data"))
        ids = []
        for name in ACCOUNTS:
            view = host.ipc("account_save", {"input": {
                "username": name, "password": "soak-password", "targetId": "survival",
                "autoReconnect": True, "afterCommands": []}})
            ids.append(view["id"])
            host.ipc("bot_connect", {"id": view["id"]})
        if not wait_all_online(host, ids, 60):
            raise RuntimeError("the accounts did not come online")
        log("three accounts online")

        recovered, worst, rss = 0, 0.0, []
        for n, (kind, seconds) in enumerate(faults, 1):
            time.sleep(SETTLE_S)
            if kind == "kill":
                proxy.kill()
                time.sleep(seconds)
                proxy.start()
            elif kind == "freeze":
                proxy.proc.send_signal(signal.SIGSTOP)
                time.sleep(seconds)
                proxy.proc.send_signal(signal.SIGCONT)
            else:
                if proxy.command("kick") != "ok":
                    raise RuntimeError("the proxy kicked no one")
            usable_ms = time.time() * 1000
            result = watch_recovery(host, ids, usable_ms)
            back = [r for r in result.values() if r]
            ok = len(back) == len(ids)
            budget = max((max(usable_ms, p) - usable_ms) / 1000 + QUEUE_S + ARRIVAL_S
                         for _, p in back) if ok else 0
            in_schedule = ok and all(
                b <= max(usable_ms, p) + (QUEUE_S + ARRIVAL_S) * 1000 for b, p in back)
            took = (max(b for b, _ in back) - usable_ms) / 1000 if ok else float(GIVE_UP_S)
            worst = max(worst, took)
            recovered += in_schedule
            label = f"{kind} {seconds} s" if seconds else kind
            log(f"fault {n} ({label}): all online {took:.1f} s after the proxy was usable"
                f" ({'within' if in_schedule else 'NOT within'} the reconnect schedule,"
                f" {budget:.1f} s)")
            if ok:
                rss.append(host.rss_kib())
        print(f"RESULT fault_recoveries {recovered}")
        print(f"RESULT fault_worst_recover_s {worst:.1f}")
        print(f"RESULT fault_rss_growth_kib {rss[-1] - rss[0] if rss else 0}")
    finally:
        if host:
            host.stop()
        if proxy:
            proxy.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
