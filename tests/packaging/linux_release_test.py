#!/usr/bin/python3
"""linux_release_test.py <dist> <minisign public key> [<build dir>]: what
packaging/release.sh wrote into <dist>, for every Linux architecture there.

Each archive and Debian package is signed for what it is, the manifest's
entry names the archive, the package is lintian-clean (no error, every
warning fixed or overridden with its reason) and holds the programs, the
desktop entry, icons and user unit in their places with dependencies on the
libraries the programs link. With a build tree (x86-64), a package of that
tree's demo programs, made by release.sh, is installed into an empty root
with dpkg, its headless program brings an account online against the demo
proxy (on a free port the program is told with --proxy-port), and removing and purging it leaves nothing behind."""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import demo_network  # noqa: E402
from processes import stop  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIST, PUBKEY = sys.argv[1], sys.argv[2]
BUILD = sys.argv[3] if len(sys.argv) > 3 else None
DEB_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}
ELF_MACHINE = {"x86_64": "Advanced Micro Devices X86-64", "aarch64": "AArch64"}


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def trusted_comment(path):
    out = run("minisign", "-V", "-p", PUBKEY, "-m", path)
    return re.search(r"(?m)^Trusted comment: (.*)$", out).group(1)


class LinuxRelease(unittest.TestCase):
    def setUp(self):
        self.archives = sorted(glob.glob(os.path.join(DIST, "tarn-afk-client-*-linux-*.tar.gz")))
        self.assertTrue(self.archives, f"no Linux archive in {DIST}")
        with open(os.path.join(DIST, "latest.json"), encoding="utf-8") as f:
            self.manifest = json.load(f)
        self.version = self.manifest["version"]

    def releases(self):
        for archive in self.archives:
            arch = re.search(r"-linux-([a-z0-9_]+)\.tar\.gz$", archive).group(1)
            deb = os.path.join(DIST, f"tarn-afk-client_{self.version}_{DEB_ARCH[arch]}.deb")
            yield arch, archive, deb

    def test_archives_are_signed_for_their_platform_and_listed(self):
        for arch, archive, deb in self.releases():
            with self.subTest(arch=arch):
                self.assertEqual(trusted_comment(archive),
                                 f"tarn-afk-client {self.version} linux-{arch} tarnhold")
                entry = self.manifest["platforms"][f"linux-{arch}"]
                self.assertTrue(entry["url"].endswith("/" + os.path.basename(archive)))
                with open(archive + ".minisig", "rb") as f:
                    self.assertEqual(base64.b64decode(entry["signature"]), f.read())
                names = run("tar", "-tzf", archive).split()
                self.assertIn("./bin/tarn-afk-client", names)
                unit = run("tar", "-xzOf", archive, "./share/systemd/user/tarn-afk-client.service")
                # The archive is unpacked into ~/.local.
                self.assertIn("\nExecStart=%h/.local/bin/tarn-afk-client --headless --socket\n", unit)

    def test_packages_are_signed_lintian_clean_and_complete(self):
        for arch, archive, deb in self.releases():
            with self.subTest(arch=arch):
                # Another comment than the archive's: the updater never takes it.
                self.assertEqual(trusted_comment(deb),
                                 f"tarn-afk-client {self.version} linux-{arch}-deb tarnhold")
                lintian = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                                         capture_output=True, text=True)
                self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)
                self.assertEqual(run("dpkg-deb", "-f", deb, "Architecture").strip(),
                                 DEB_ARCH[arch])
                depends = run("dpkg-deb", "-f", deb, "Depends")
                for lib in ("libc6", "libssl3", "libcurl4", "libarchive13", "libicu72"):
                    self.assertIn(lib, depends)
                files = {line.split()[-1].lstrip(".")
                         for line in run("dpkg-deb", "-c", deb).splitlines()}
                wanted = ["/usr/bin/tarn-afk-client", "/usr/lib/systemd/user/tarn-afk-client.service",
                          "/usr/share/doc/tarn-afk-client/copyright",
                          "/usr/share/doc/tarn-afk-client/changelog.gz",
                          "/usr/share/man/man1/tarn-afk-client.1.gz",
                          "/usr/share/tarn-afk-client/package"]
                if arch == "x86_64":
                    wanted += ["/usr/bin/tarn-afk-client-desktop", "/usr/bin/tarn-afk-client-window",
                               "/usr/share/applications/net.tarnhold.afkclient.desktop"] + [
                        f"/usr/share/icons/hicolor/{s}/apps/net.tarnhold.afkclient.png"
                        for s in ("32x32", "128x128", "256x256")]
                    self.assertIn("libwebkit2gtk-4.1-0", depends)
                else:
                    # The headless program alone: no GTK anywhere.
                    self.assertNotIn("libgtk", depends)
                    self.assertNotIn("/usr/bin/tarn-afk-client-desktop", files)
                for path in wanted:
                    self.assertIn(path, files)
                with tempfile.TemporaryDirectory() as tree:
                    run("dpkg-deb", "-x", deb, tree)
                    header = run("readelf", "-h", os.path.join(tree, "usr/bin/tarn-afk-client"))
                    self.assertIn(ELF_MACHINE[arch], header)
                    with open(os.path.join(tree, "usr/lib/systemd/user/tarn-afk-client.service"),
                              encoding="utf-8") as f:
                        self.assertIn("\nExecStart=/usr/bin/tarn-afk-client --headless --socket\n", f.read())

    @unittest.skipUnless(BUILD, "no build tree with the demo programs")
    def test_installed_package_runs_headless_and_purges_cleanly(self):
        tmp = tempfile.mkdtemp(prefix="tarn-deb-")
        procs = []
        try:
            # The build tree's programs for the demo network, as release.sh
            # packages them.
            stage = os.path.join(tmp, "stage")
            run("cmake", "--install", BUILD, "--prefix", stage, "--strip")
            programs = os.path.join(BUILD, "src/shell/gtk")
            for name in ("tarn-afk-client", "tarn-afk-client-desktop"):
                shutil.copy(os.path.join(programs, name.replace("client", "client-demo")),
                            os.path.join(stage, "bin", name))
            run("minisign", "-G", "-W", "-p", os.path.join(tmp, "k.pub"),
                "-s", os.path.join(tmp, "k.key"))
            out = os.path.join(tmp, "dist")
            run(os.path.join(ROOT, "packaging/release.sh"), "--key", os.path.join(tmp, "k.key"),
                "--url-base", "https://dl.example.net/afk", "--stage", stage, "--out", out)
            deb = glob.glob(os.path.join(out, "*.deb"))[0]

            root = os.path.join(tmp, "root")
            for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
                os.makedirs(os.path.join(root, d))
            for f in ("status", "available"):
                open(os.path.join(root, "var/lib/dpkg", f), "w").close()
            before = snapshot(root)
            dpkg = ["dpkg", f"--root={root}", "--log=/dev/null"]
            # The root has no libraries: they are the build machine's.
            run(*dpkg, "--force-depends", "--install", deb)
            status = run("dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W",
                         "-f=${Status}", "tarn-afk-client")
            self.assertEqual(status, "install ok installed")
            program = os.path.join(root, "usr/bin/tarn-afk-client")
            self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/tarn-afk-client/package")))

            proxy_port = demo_network.free_port()
            proxy = subprocess.Popen(
                [os.path.join(BUILD, "tools/demo-proxy/tarn-demo-proxy"), "--port", str(proxy_port),
                 "--key-dir", os.path.join(BUILD, "demo-key")], stdout=subprocess.PIPE, text=True)
            procs.append(proxy)
            self.assertIn("127.0.0.1", proxy.stdout.readline(), "the demo proxy did not start")
            home = os.path.join(tmp, "home")
            prog = subprocess.Popen([program, "--headless", "--port", "0",
                                     "--proxy-port", str(proxy_port)],
                                    env=dict(os.environ, XDG_CONFIG_HOME=home),
                                    stdout=subprocess.PIPE, text=True)
            procs.append(prog)
            port = int(re.search(r"127\.0\.0\.1:(\d+)", prog.stdout.readline()).group(1))
            with open(os.path.join(home, "net.tarnhold.afkclient", "token")) as f:
                token = f.read().strip()
            demo_network.put_online(lambda n, a=None: demo_network.ipc(port, token, n, a), count=1)
            prog.terminate()
            self.assertEqual(prog.wait(30), 0)

            run(*dpkg, "--remove", "tarn-afk-client")
            run(*dpkg, "--purge", "tarn-afk-client")
            left = snapshot(root) - before
            self.assertEqual(sorted(left), [], "left behind after the purge")
            self.assertNotIn("tarn-afk-client", run(*dpkg, "--get-selections"))
        finally:
            for p in reversed(procs):
                stop(p, group=False)
            shutil.rmtree(tmp, ignore_errors=True)


def snapshot(root):
    """Every path under root but dpkg's own database files."""
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            rel = os.path.relpath(os.path.join(folder, name), root)
            if not rel.startswith("var/lib/dpkg"):
                found.add(rel)
    return found


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
