"""The desktop program under Xvfb + openbox on a private session bus.

Run each case inside dbus-run-session (ctest does); the program is the test
variant (tarn-afk-client-test), which answers a line protocol on stdin. Every
case has its own HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR and ends every
process it started.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import demo_network  # noqa: E402
from demo_network import wait_for  # noqa: E402
from processes import Lines, start_display, stop  # noqa: E402

CLIENT = os.environ.get("TARN_CLIENT_TEST", "")
PROXY = os.environ.get("TARN_DEMO_PROXY", "")
DEMO_BRAND = os.environ.get("TARN_DEMO_BRAND", "")
WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tray", "sn_watcher.py")
APP_ID = "net.tarnhold.afkclient"
SCREEN = (1920, 1080)
WAIT = 60  # seconds; the machine is shared and WebKit is slow to start


_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """In a child before exec: killed when the test process goes, even by a timeout."""
    os.setsid()
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Client:
    """One running program and its command channel."""

    def __init__(self, env, args=()):
        self.proc = subprocess.Popen(
            [CLIENT, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
        self.answers = Lines(self.proc.stdout)
        self.stderr = []
        self.next_id = 0
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def call(self, verb, rest="", timeout=WAIT):
        self.next_id += 1
        cid = str(self.next_id)
        self.proc.stdin.write(f"{verb} {cid} {rest}\n")
        self.proc.stdin.flush()
        _, line = self.answers.wait(lambda text: text.split(" ", 1)[0] == cid, timeout,
                                    f"the answer to {verb}", alive=lambda: not self.exited())
        _, status, text = line.split(" ", 2)
        if status == "ok":
            return json.loads(text)
        raise RuntimeError(text)

    def state(self):
        return self.call("state")

    def eval(self, body):
        return self.call("eval", body.replace("\n", " "))

    def invoke(self, cmd, args=None):
        """A command as the page sends it: {ok} or {err}."""
        msg = json.dumps({"cmd": cmd, "args": args or {}})
        return self.eval(f"return await window.webkit.messageHandlers.tarn.postMessage({msg});")

    def close_window(self):
        """The title strip's close button; the page goes before it could read a reply."""
        try:
            self.eval("window.webkit.messageHandlers.tarn.postMessage("
                      "{cmd: 'window.close', args: {}}); return true")
        except (RuntimeError, ProcessLookupError):
            pass  # the program may end before it answers

    def wait_page(self):
        wait_for(lambda: self.state()["window"], what="window")

        def loaded():
            try:
                return self.eval("return document.querySelector('#app')?.children.length ?? 0")
            except RuntimeError:
                return 0
        wait_for(loaded, what="page")

    def exited(self):
        return self.proc.poll() is not None


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(CLIENT and os.access(CLIENT, os.X_OK), "TARN_CLIENT_TEST not set")
        self.assertTrue(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "run inside dbus-run-session")
        self.tmp = tempfile.mkdtemp(prefix="tarn-desktop-")
        self.procs = []
        self.clients = []
        self.addCleanup(self._clean_up)  # also when setUp fails half-way
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(self.tmp, "home"))
        self.env = dict(os.environ)
        self.env.update({
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_RUNTIME_DIR": runtime,
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        })
        self._start_display()
        self.notifications = self._spawn(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"])
        wait_for(lambda: self._bus_has("org.freedesktop.Notifications"), what="notification service")
        self.watcher = self._spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", WATCHER])
        wait_for(lambda: self._bus_has("org.kde.StatusNotifierWatcher"), what="tray watcher")

    def _clean_up(self):
        for c in self.clients:
            stop(c.proc)
        time.sleep(0.2)  # the stderr reader drains what the program wrote last
        reports = [line for c in self.clients for line in c.stderr
                   if "Sanitizer" in line or "runtime error:" in line]
        for p in reversed(self.procs):
            stop(p)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(reports, [], "sanitizer reports from the program")

    # ---- environment ---------------------------------------------------------

    def _spawn(self, argv, env=None):
        p = subprocess.Popen(argv, env=env or self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.procs.append(p)
        return p

    def _start_display(self):
        xvfb, display = start_display(SCREEN, preexec_fn=die_with_parent)
        self.procs.append(xvfb)
        self.assertTrue(display, "Xvfb did not start")
        self.env["DISPLAY"] = display
        wm = [self._spawn(["openbox", "--sm-disable"])]

        def wm_running():
            if wm[0].poll() is not None:  # it lost a race with the display: again
                wm[0] = self._spawn(["openbox", "--sm-disable"])
                return False
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                 capture_output=True, text=True).stdout
            return "window id" in out
        wait_for(wm_running, what="window manager")

    def _bus_has(self, name):
        out = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
            env=self.env, capture_output=True, text=True).stdout
        return "true" in out

    def gdbus(self, dest, path, method, *args):
        return subprocess.run(
            ["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
             method, *args], env=self.env, capture_output=True, text=True).stdout

    def tray_items(self):
        out = self.gdbus("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                         "RegisteredStatusNotifierItems")
        return re.findall(r"'([^']+)'", out)

    def notify_calls(self):
        out = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
             "--object-path", "/org/freedesktop/Notifications", "--method",
             "org.freedesktop.DBus.Mock.GetCalls"], env=self.env, capture_output=True,
            text=True).stdout
        return out

    def client(self, *args, env=None):
        c = Client(env or self.env, args)
        self.clients.append(c)
        return c

    def run_plain(self, *args, env=None, timeout=WAIT):
        """A launch without the command channel; its exit code."""
        p = subprocess.Popen([CLIENT, *args], env=env or self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=die_with_parent)
        self.procs.append(p)
        return p.wait(timeout)

    def screenshot_colours(self):
        png = os.path.join(self.tmp, "shot.png")
        subprocess.run(["import", "-window", "root", png], env=self.env, check=True,
                       capture_output=True)
        out = subprocess.run(["identify", "-format", "%k", png], capture_output=True,
                             text=True, check=True).stdout
        return int(out.strip())

    # ---- cases ---------------------------------------------------------------

    def test_starts_with_window_and_page(self):
        c = self.client()
        c.wait_page()
        st = c.state()
        self.assertEqual((st["width"], st["height"]), (1240, 780))
        self.assertTrue(st["visible"])
        self.assertFalse(st["minimized"])
        # Centred (openbox places it; allow a few pixels for its rounding).
        self.assertLessEqual(abs(st["x"] - (SCREEN[0] - 1240) // 2), 8)
        self.assertLessEqual(abs(st["y"] - (SCREEN[1] - 780) // 2), 8)
        self.assertEqual(c.eval("return location.href"), "tarn://app/index.html")
        self.assertEqual(c.eval("return document.title"), "Tarn AFK Client")
        # Module scripts ran (the page rendered) and the content is not blank.
        wait_for(lambda: self.screenshot_colours() > 20, what="a painted page")
        # The page loads its state through the commands, the update commands
        # among them; once they answer, it must not show its start-up error.
        if "ok" in c.invoke("update_status"):
            time.sleep(1)
            self.assertNotIn("Başlatılamadı", c.eval("return document.body.innerText"))

    def test_answers_commands_from_the_page(self):
        c = self.client()
        c.wait_page()
        info = c.invoke("app_info")["ok"]
        self.assertEqual(info["version"], "1.0.0")
        self.assertTrue(info["dataDir"].endswith("/config/" + APP_ID))
        self.assertEqual(c.invoke("bot_connect", {"id": "nope"}),
                         {"err": "Bağlanmak için önce hesabın /login şifresini gir."})
        self.assertIn("err", c.invoke("no_such_command"))
        self.assertIn("err", c.invoke("window.fullscreen"))
        for factor in (9, 0, "2", None):
            self.assertIn("err", c.invoke("window.set_zoom", {"factor": factor}))
        self.assertEqual(c.invoke("bot_statuses"), {"ok": {}})

    def test_pushes_events_into_the_page(self):
        c = self.client()
        c.wait_page()
        c.eval("""window.__got = []; const prev = window.__tarnEvent;
                  window.__tarnEvent = (n, p) => { window.__got.push([n, p]); prev && prev(n, p); };
                  return true""")
        c.call("emit", 'test-event {"a":"ş\u2028","n":1}')
        got = wait_for(lambda: c.eval("return window.__got"), what="event")
        self.assertEqual(got, [["test-event", {"a": "ş\u2028", "n": 1}]])
        # The real path: a saved account's status pushed by the bridge.
        saved = c.invoke("account_save", {"input": {
            "username": "Steve_1", "password": "sırr1", "targetId": "lobby",
            "autoReconnect": False, "afterCommands": []}})["ok"]
        c.invoke("bot_connect", {"id": saved["id"]})
        wait_for(lambda: any(e[0] == "bot-status" and e[1]["id"] == saved["id"]
                             for e in c.eval("return window.__got")), what="bot-status")

    def test_refuses_inline_script_foreign_navigation_and_windows(self):
        c = self.client()
        c.wait_page()
        self.assertIsNone(c.eval("return window.open('https://example.com/')"))
        # The Content-Security-Policy holds: no inline script runs.
        self.assertIsNone(c.eval(
            "const s = document.createElement('script'); s.textContent = 'window.__inl = 1';"
            "document.head.appendChild(s); return window.__inl ?? null"))
        c.eval("location.href = 'https://example.com/'; return true")
        time.sleep(1)
        self.assertEqual(c.eval("return location.href"), "tarn://app/index.html")

    def test_minimised_window_restored_by_open(self):
        c = self.client()
        c.wait_page()
        c.invoke("window.minimize")
        wait_for(lambda: c.state()["minimized"], what="minimised")
        c.call("tray", "open")
        wait_for(lambda: not c.state()["minimized"], what="restored")
        self.assertTrue(c.state()["visible"])

    def test_title_strip_drags_the_window(self):
        c = self.client()
        c.wait_page()
        strip = wait_for(lambda: c.eval(
            "const r = document.querySelector('.title-strip')?.getBoundingClientRect();"
            "return r ? [r.left + r.width / 3, r.top + r.height / 2] : null"), what="title strip")
        before = c.state()
        x, y = before["x"] + int(strip[0]), before["y"] + int(strip[1])

        def xdo(*args):
            subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True)
        xdo("mousemove", x, y)
        xdo("mousedown", 1)
        time.sleep(0.3)
        # A press alone moves nothing; the strip asks for the drag on its first
        # move with the button held, the shell begins it on the next one.
        self.assertEqual((c.state()["x"], c.state()["y"]), (before["x"], before["y"]))
        for step in range(1, 16):
            xdo("mousemove", x + 10 * step, y + 8 * step)
            time.sleep(0.1)
        xdo("mouseup", 1)
        moved = wait_for(lambda: (lambda st: st if abs(st["x"] - before["x"]) > 40 else None)(
            c.state()), what="window moved")
        self.assertGreater(moved["y"], before["y"])

    def key(self, *keys):
        """Keys pressed on the focused window, as a user presses them."""
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.env, check=True)

    def test_ctrl_plus_minus_and_0_zoom_the_whole_page(self):
        c = self.client()
        c.wait_page()
        def zoomed(factor):
            # The window's width in the page's CSS pixels, rounded either way by the engine.
            return lambda: abs(c.eval("return innerWidth") - 1240 / factor) < 1
        self.assertTrue(zoomed(1)())
        # Full-page zoom: the page's CSS pixels grow, so its layout sees a
        # smaller window; at 200 % it takes the narrow layout.
        self.key("ctrl+plus")
        wait_for(zoomed(1.1), what="zoomed to 110 %")
        self.key("ctrl+equal", "ctrl+plus", "ctrl+plus", "ctrl+plus")
        wait_for(zoomed(2), what="zoomed to 200 %")
        self.assertNotEqual(c.eval(
            "return getComputedStyle(document.querySelector('.pane-switch')).display"), "none")
        self.key("ctrl+0")
        wait_for(zoomed(1), what="back to 100 %")
        self.key("ctrl+minus")
        wait_for(zoomed(0.9), what="zoomed to 90 %")

    def test_chat_log_reached_and_scrolled_by_keyboard(self):
        c = self.client()
        c.wait_page()
        acc = c.invoke("account_save", {"input": {
            "username": "Steve_1", "password": "sırr1", "targetId": "lobby",
            "autoReconnect": False, "afterCommands": []}})["ok"]
        c.eval("location.reload(); return true")

        def reloaded():
            # Only the reloaded page knows the account (and shows its tile).
            try:
                return c.eval("return document.querySelector('.tile-main') != null")
            except RuntimeError:
                return False
        wait_for(reloaded, what="the page with the account")
        # Online as far as the page knows, with more lines than the log shows.
        online = {"state": "online", "detail": "Çevrimiçi", "onlineSince": 1, "retryAt": None,
                  "reconnects": 0, "pingMs": 40, "server": "lobby"}
        c.call("emit", "bot-status " + json.dumps({"id": acc["id"], "status": online}))
        lines = [{"ts": 1, "kind": "player", "spans": [{"text": f"satır {i}"}]} for i in range(200)]
        c.call("emit", "bot-chat " + json.dumps({"id": acc["id"], "lines": lines}))
        top = "return document.querySelector('.chat-log').scrollTop"
        wait_for(lambda: c.eval(top) > 1000, what="the newest line in view")
        # PageUp in the chat input scrolls the log.
        c.eval("document.querySelector('.chat-input input').focus(); return true")
        at_bottom = c.eval(top)
        self.key("Prior")
        wait_for(lambda: c.eval(top) < at_bottom - 100, what="a page up")
        self.key("Next")
        wait_for(lambda: c.eval(top) >= at_bottom - 2, what="a page down")
        # The log itself takes the focus, and its keys scroll it (WebKit makes no scroller focusable).
        self.assertEqual(c.eval("return document.querySelector('.chat-log').tabIndex"), 0)
        c.eval("document.querySelector('.chat-log').focus(); return true")
        self.assertTrue(c.eval("return document.activeElement.classList.contains('chat-log')"))
        self.key("Home")
        wait_for(lambda: c.eval(top) == 0, what="the log scrolled to its top")

    def test_close_with_close_to_tray_keeps_running(self):
        c = self.client()
        c.wait_page()
        self.assertEqual(c.invoke("settings_get")["ok"]["closeToTray"], True)
        c.close_window()
        wait_for(lambda: not c.state()["window"], what="window gone")
        time.sleep(1)
        self.assertFalse(c.exited())
        c.call("activate")  # the tray icon's left click: a fresh window and page
        c.wait_page()

    def test_close_without_close_to_tray_exits(self):
        c = self.client()
        c.wait_page()
        s = c.invoke("settings_get")["ok"]
        s["closeToTray"] = False
        self.assertEqual(c.invoke("settings_set", {"settings": s}), {"ok": None})
        c.close_window()
        self.assertEqual(c.proc.wait(WAIT), 0)

    def test_window_crash_keeps_the_program_in_the_tray(self):
        c = self.client()
        c.wait_page()
        s = c.invoke("settings_get")["ok"]
        s["closeToTray"] = False  # even so: only the user's close ends it
        self.assertEqual(c.invoke("settings_set", {"settings": s}), {"ok": None})
        for _ in range(2):
            window = subprocess.run(["pgrep", "-P", str(c.proc.pid), "-f", "-window"],
                                    capture_output=True, text=True).stdout.split()
            self.assertEqual(len(window), 1, window)
            os.kill(int(window[0]), signal.SIGKILL)
            wait_for(lambda: not c.state()["window"], what="window gone")
            time.sleep(1)
            self.assertFalse(c.exited())
            c.call("activate")
            c.wait_page()
        said = self.notify_calls().count("beklenmedik")
        self.assertEqual(said, 1)

    def test_hidden_start_has_no_window(self):
        c = self.client("--hidden")
        time.sleep(3)
        self.assertFalse(c.state()["window"])
        self.assertFalse(c.exited())
        c.call("tray", "open")
        c.wait_page()

    def test_second_launch_hands_over_on_the_bus(self):
        c = self.client("--hidden")
        wait_for(lambda: self._bus_has(APP_ID), what="bus name")
        self.assertFalse(c.state()["window"])
        self.assertEqual(self.run_plain("--hidden"), 0)
        c.wait_page()
        self.assertFalse(c.exited())

    def test_second_launch_hands_over_without_a_bus(self):
        env = dict(self.env)
        del env["DBUS_SESSION_BUS_ADDRESS"]
        c = self.client("--hidden", env=env)
        sock = os.path.join(env["XDG_RUNTIME_DIR"], APP_ID + ".sock")
        wait_for(lambda: os.path.exists(sock), what="instance socket")
        self.assertFalse(self._bus_has(APP_ID))
        self.assertEqual(self.run_plain("--hidden", env=env), 0)
        c.wait_page()
        self.assertFalse(c.exited())
        # A polite kill ends it cleanly: exit code 0, the socket gone.
        c.proc.send_signal(signal.SIGTERM)
        self.assertEqual(c.proc.wait(WAIT), 0)
        self.assertFalse(os.path.exists(sock))

    def test_second_program_out_of_reach_of_the_hand_over_is_refused(self):
        # Another runtime folder and no bus, as over SSH: the hand-over cannot
        # reach the first program, the data folder's lock stops the second.
        c = self.client("--hidden")
        wait_for(lambda: self._bus_has(APP_ID), what="bus name")
        env = dict(self.env)
        del env["DBUS_SESSION_BUS_ADDRESS"]
        env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "runtime-ssh")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        second = self.client("--hidden", env=env)
        self.assertEqual(second.proc.wait(WAIT), 1)
        time.sleep(0.2)  # the stderr reader drains the last lines
        self.assertIn("uygulama başlatılamadı: Bu veri klasörü zaten kullanılıyor "
                      "(masaüstü programı, süreç %d)" % c.proc.pid, "".join(second.stderr))
        self.assertFalse(c.exited())

    def test_restart_after_update_starts_again(self):
        c = self.client()
        c.wait_page()
        c.invoke("account_save", {"input": {
            "username": "Steve_1", "password": "pw", "targetId": "lobby",
            "autoReconnect": False, "afterCommands": []}})
        c.call("restart")
        # The same process, a new program: the window back, the password gone.
        def restarted():
            try:
                return c.invoke("accounts_list")["ok"][0]["hasPassword"] is False
            except (RuntimeError, ProcessLookupError, IndexError):
                return False
        wait_for(restarted, what="program started again")
        self.assertFalse(c.exited())
        self.assertTrue(self._bus_has(APP_ID))

    def test_autostart_written_and_removed(self):
        c = self.client()
        c.wait_page()
        entry = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", APP_ID + ".desktop")
        s = c.invoke("settings_get")["ok"]
        s["launchOnStartup"] = True
        self.assertEqual(c.invoke("settings_set", {"settings": s}), {"ok": None})
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        exe = os.path.realpath(CLIENT)
        self.assertIn(f"\nExec={exe} --hidden\n", text)
        v = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        s["launchOnStartup"] = False
        self.assertEqual(c.invoke("settings_set", {"settings": s}), {"ok": None})
        self.assertFalse(os.path.exists(entry))

    def test_tray_icon_left_click_opens_the_window(self):
        c = self.client("--hidden")
        item = wait_for(self.tray_items, what="tray item")[0]
        name, _, path = item.partition("/")
        path = "/" + path if path else "/StatusNotifierItem"
        tip = self.gdbus(name, path, "org.freedesktop.DBus.Properties.Get",
                         "org.kde.StatusNotifierItem", "ToolTip")
        self.assertIn("Tarn AFK Client", tip)
        self.assertFalse(c.state()["window"])
        self.gdbus(name, path, "org.kde.StatusNotifierItem.Activate", "0", "0")
        c.wait_page()

    def test_tray_menu_items(self):
        c = self.client("--hidden")
        time.sleep(2)
        c.call("tray", "open")
        c.wait_page()
        with_pw = c.invoke("account_save", {"input": {
            "username": "Alex_2", "password": "pw", "targetId": "lobby",
            "autoReconnect": True, "afterCommands": []}})["ok"]
        without = c.invoke("account_save", {"input": {
            "username": "Alex_3", "targetId": "lobby", "autoReconnect": True,
            "afterCommands": []}})["ok"]

        def states():
            st = c.invoke("bot_statuses")["ok"]
            return st[with_pw["id"]]["state"], st[without["id"]]["state"]
        c.call("tray", "connect_all")
        wait_for(lambda: states()[0] != "stopped", what="connect_all")
        self.assertEqual(states()[1], "stopped")
        c.call("tray", "stop_all")
        wait_for(lambda: states() == ("stopped", "stopped"), what="stop_all")
        # quit ends the program even with closeToTray on.
        c.call("tray", "quit")
        self.assertEqual(c.proc.wait(WAIT), 0)

    def demo_network(self):
        """A demo proxy on a free port and a brand file that trusts it."""
        if not (PROXY and DEMO_BRAND):
            self.skipTest("no demo proxy")
        port, keys, brand_file = demo_network.demo_brand(PROXY, DEMO_BRAND, self.tmp)
        proxy = self._spawn([PROXY, "--port", str(port), "--key-dir", keys])
        return proxy, brand_file

    def test_first_connect_from_the_editor_shows_each_line_once(self):
        _, brand_file = self.demo_network()
        c = self.client("--brand", brand_file)
        c.wait_page()
        # As a user does it: the form, then "Kaydet ve bağlan". The page
        # focuses the new account while its first lines are being recorded.
        c.eval("""const set = (id, v) => {
                      const input = document.getElementById(id);
                      input.value = v;
                      input.dispatchEvent(new Event('input', { bubbles: true }));
                  };
                  set('f-name', 'Steve_1');
                  set('f-password', 'sırr1');
                  return 1;""")
        c.eval("""const b = [...document.querySelectorAll('button')]
                      .find((x) => x.textContent.includes('Kaydet ve bağlan'));
                  b.click(); return 1;""")
        rows = "return [...document.querySelectorAll('.chat-log .row')].map((r) => r.textContent)"
        wait_for(lambda: any("Çevrimiçi" in r for r in c.eval(rows)), what="online line")
        time.sleep(1)  # a late duplicate batch would have arrived by now
        lines = c.eval(rows)
        self.assertEqual(sum("/login ••••" in r for r in lines), 1, lines)
        self.assertEqual(sum("Çevrimiçi" in r for r in lines), 1, lines)

    def test_link_whose_browser_fails_later_shows_a_toast(self):
        # The default browser is started over the bus, where nothing provides
        # it: open_url has answered by the time its launch fails.
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "net.tarnhold.TestBrowser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true %u\n"
                    "DBusActivatable=true\nMimeType=x-scheme-handler/https;\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=net.tarnhold.TestBrowser.desktop\n")
        with open(DEMO_BRAND, encoding="utf-8") as f:
            link = re.search(r'(?m)^links = \[\s*"([^"]+)"', f.read()).group(1)
        c = self.client("--brand", DEMO_BRAND)
        c.wait_page()
        self.assertEqual(c.invoke("open_url", {"url": link}), {"ok": None})
        toasts = "return [...document.querySelectorAll('.toast-err')].map((t) => t.textContent)"
        wait_for(lambda: any(t.startswith("Bağlantı açılamadı: ") for t in c.eval(toasts)),
                 what="the launch failure as a toast")

    def test_notification_when_an_account_drops(self):
        proxy, brand_file = self.demo_network()
        c = self.client("--brand", brand_file)
        c.wait_page()
        acc = c.invoke("account_save", {"input": {
            "username": "Steve_1", "password": "sırr1", "targetId": "lobby",
            "autoReconnect": True, "afterCommands": []}})["ok"]
        self.assertEqual(c.invoke("bot_connect", {"id": acc["id"]}), {"ok": None})
        wait_for(lambda: c.invoke("bot_statuses")["ok"][acc["id"]]["state"] == "online",
                 what="online")
        c.close_window()  # closeToTray is on: the program stays in the tray
        wait_for(lambda: not c.state()["window"], what="window gone")
        stop(proxy)
        calls = wait_for(lambda: (lambda out: out if "Steve_1 düştü" in out else None)(
            self.notify_calls()), what="notification")
        self.assertNotIn("sırr1", calls)


if __name__ == "__main__":
    unittest.main()
