"""Counts the copies of an account's password in the memory of a running
tarn-host at each point of the account's life: saved, online, stopped and
removed. Reads /proc/PID/mem, so it needs the right to trace the host (its
parent, or root)."""
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import demo_network  # noqa: E402
from demo_network import wait_for  # noqa: E402

HOST = os.environ.get("TARN_HOST")
PROXY = os.environ.get("TARN_DEMO_PROXY")
DEMO_BRAND = os.environ.get("TARN_DEMO_BRAND")
WAIT = 60


# Larger writable mappings are reservations (a sanitizer's shadow memory),
# not the program's data.
MAX_REGION = 1 << 30
CHUNK = 16 << 20


def copies_in(pid, needle, where=None):
    """Occurrences of needle in the process's writable memory; where, if
    given, collects the region and offset of each."""
    count = 0
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            if "w" not in fields[1]:
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if end - start > MAX_REGION:
                continue
            name = fields[5] if len(fields) > 5 else "[anon]"
            # In chunks that overlap by the needle's length less one, so a
            # copy across a chunk's edge is found once.
            at = start
            while at < end:
                size = min(CHUNK + len(needle) - 1, end - at)
                try:
                    mem.seek(at)
                    data = mem.read(size)
                except (OSError, ValueError, OverflowError):
                    break  # guard pages and the like
                i = data.find(needle)
                while i >= 0:
                    if i < CHUNK or at + CHUNK >= end:
                        count += 1
                        if where is not None:
                            where.append(f"{name}+{at + i - start:#x}")
                    i = data.find(needle, i + 1)
                at += CHUNK
    return count


class MemoryScanTest(unittest.TestCase):
    def setUp(self):
        if not (HOST and PROXY and DEMO_BRAND):
            self.skipTest("TARN_HOST, TARN_DEMO_PROXY and TARN_DEMO_BRAND not set")
        self.tmp = tempfile.mkdtemp(prefix="tarn-scan-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        proxy_port, keys, brand_file = demo_network.demo_brand(PROXY, DEMO_BRAND, self.tmp)
        self.proxy = subprocess.Popen([PROXY, "--port", str(proxy_port), "--key-dir", keys],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self._stop, self.proxy)
        self.host = subprocess.Popen(
            [HOST, "--port", "0", "--brand", brand_file, "--data-dir",
             os.path.join(self.tmp, "data")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self._stop, self.host)
        banner = ""
        while "#code=" not in banner:
            line = self.host.stdout.readline()
            self.assertTrue(line, "tarn-host ended before it was ready")
            banner += line
        self.token = re.search(r"token ([0-9a-f]+)", banner).group(1)
        self.port = int(re.search(r"127\.0\.0\.1:(\d+)", banner).group(1))

    @staticmethod
    def _stop(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def ipc(self, name, args=None):
        return demo_network.ipc(self.port, self.token, name, args, timeout=WAIT)

    def state_of(self, account):
        return self.ipc("bot_statuses").get(account, {}).get("state")

    def scan(self, password):
        # Let the host finish what the last request started.
        time.sleep(0.5)
        where = []
        n = copies_in(self.host.pid, password.encode(), where)
        if os.environ.get("TARN_SCAN_VERBOSE"):
            print(where, file=sys.stderr)
        return n

    def test_password_copies_through_an_accounts_life(self):
        # A short password lives inside std::string's own bytes, a long one
        # on the heap: both paths are walked.
        results = {}
        for i, length in enumerate((12, 40)):
            password = ("Ps" + secrets.token_hex(length))[:length]
            name = f"Scan_{i}"
            acc = self.ipc("account_save", {"input": {
                "username": name, "password": password, "targetId": "lobby",
                "autoReconnect": False, "afterCommands": []}})["id"]
            seen = {"saved": self.scan(password)}
            self.ipc("bot_connect", {"id": acc})
            wait_for(lambda: self.state_of(acc) == "online", what="online")
            seen["online"] = self.scan(password)
            self.ipc("bot_disconnect", {"id": acc})
            wait_for(lambda: self.state_of(acc) in (None, "stopped", "idle"), what="stopped")
            seen["stopped"] = self.scan(password)
            self.ipc("account_remove", {"id": acc})
            seen["removed"] = self.scan(password)
            results[length] = seen
            print(f"password of {length} bytes: {seen}", file=sys.stderr)
        for length, seen in results.items():
            with self.subTest(length=length):
                # While the account exists: the store's copy and the core's
                # account record. Online, the bot adds its own and the
                # session's (the password and the masking variant of each).
                self.assertLessEqual(seen["saved"], 2, seen)
                self.assertLessEqual(seen["online"], seen["saved"] + 4, seen)
                self.assertEqual(seen["stopped"], seen["saved"], seen)
                self.assertEqual(seen["removed"], 0, seen)

if __name__ == "__main__":
    unittest.main()
