"""The local demo network for the Python tests and benchmarks: a demo proxy's
key and port, a brand file that trusts both, and the loopback host's command
calls."""

import json
import os
import re
import socket
import subprocess
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def demo_brand(proxy_bin, brand_src, tmp, port=None):
    """Makes the demo proxy's key under tmp/keys and writes tmp/brand.toml:
    the brand at `brand_src`, pointed at `port` (a free one by default) and
    trusting that key. Returns (port, key_dir, brand_file)."""
    keys = os.path.join(tmp, "keys")
    pubkey = subprocess.run([proxy_bin, "--key-dir", keys, "--print-pubkey"], check=True,
                            capture_output=True, text=True).stdout.strip()
    port = port or free_port()
    with open(brand_src, encoding="utf-8") as f:
        brand = f.read()
    brand = re.sub(r"(?m)^port = \d+", f"port = {port}", brand)
    brand = re.sub(r'(?m)^bridge_pubkey = ".*"', f'bridge_pubkey = "{pubkey}"', brand)
    brand_file = os.path.join(tmp, "brand.toml")
    with open(brand_file, "w", encoding="utf-8") as f:
        f.write(brand)
    return port, keys, brand_file


def ipc(port, token, name, args=None, timeout=30):
    """One command of the loopback host (or the headless program)."""
    req = urllib.request.Request(
        f"http://127.0.0.1:{port}/ipc/{name}", data=json.dumps(args or {}).encode(),
        headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json"},
        method="POST")
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return json.loads(r.read())


def wait_for(check, timeout=60, what="condition"):
    """Polls `check` until it gives something true, and returns that."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = check()
        if last:
            return last
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def put_online(call, count=3, timeout=120):
    """Adds `count` accounts for the demo lobby through the page's commands
    (`call(name, args)` gives a command's answer), connects them and waits
    until all are online. Returns their ids."""
    ids = []
    for i in range(count):
        acc = call("account_save", {"input": {
            "username": f"Bench_{i}", "password": f"pw{i}", "targetId": "lobby",
            "autoReconnect": True, "afterCommands": []}})
        ids.append(acc["id"])
        call("bot_connect", {"id": acc["id"]})
    wait_for(lambda: all_online(call, ids), timeout=timeout, what=f"{count} accounts online")
    return ids


def all_online(call, ids):
    statuses = call("bot_statuses", {})
    return all(statuses.get(i, {}).get("state") == "online" for i in ids)
