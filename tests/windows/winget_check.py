#!/usr/bin/python3
"""winget_check.py <winget folder> <setup.exe> <url>: the three files of a
winget multi-file manifest, checked against the rules of manifest schema
1.10.0 (version, defaultLocale, installer): the required keys, their types,
patterns and lengths, and that the installer entry is the given installer
(per-user nullsoft, silent switches, its SHA-256, its address)."""
import hashlib
import os
import re
import sys

import yaml

ID = r"^[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?\"<>\|\x01-\x1f]{1,32}){1,7}$"
VERSION = r"^[^\\/:\*\?\"<>\|\x01-\x1f]+$"
LOCALE = r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$"
URL = r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$"
# (key, pattern or None, min length, max length) of each file's required keys.
COMMON = [("PackageIdentifier", ID, 1, 128), ("PackageVersion", VERSION, 1, 128),
          ("ManifestType", None, 1, 32), ("ManifestVersion", r"^1\.10\.0$", 1, 32)]
REQUIRED = {
    "version": COMMON + [("DefaultLocale", LOCALE, 1, 20)],
    "defaultLocale": COMMON + [("PackageLocale", LOCALE, 1, 20), ("Publisher", None, 2, 256),
                               ("PackageName", None, 2, 256), ("License", None, 3, 512),
                               ("ShortDescription", None, 3, 256)],
    "installer": COMMON,
}
INSTALLER_TYPES = {"msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn",
                   "pwa", "portable", "font"}
ARCHITECTURES = {"x86", "x64", "arm", "arm64", "neutral"}
errors = []


def check(cond, what):
    if not cond:
        errors.append(what)


def check_string(doc, key, pattern, lo, hi, where):
    value = doc.get(key)
    if not isinstance(value, str):
        errors.append(f"{where}: {key} is missing or not a string")
        return
    check(lo <= len(value) <= hi, f"{where}: {key} is {len(value)} characters long")
    check(pattern is None or re.match(pattern, value), f"{where}: {key} {value!r} is malformed")


def main():
    folder, setup, url = sys.argv[1:4]
    docs = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            doc = yaml.safe_load(f)
        check(isinstance(doc, dict), f"{name} is not a mapping")
        if isinstance(doc, dict):
            docs[doc.get("ManifestType")] = (name, doc)
    check(sorted(docs) == ["defaultLocale", "installer", "version"],
          f"the files are {sorted(docs)}, not version, defaultLocale and installer")
    for kind, (name, doc) in docs.items():
        for key, pattern, lo, hi in REQUIRED.get(kind, []):
            check_string(doc, key, pattern, lo, hi, name)
    if errors:
        return
    ids = {doc["PackageIdentifier"] for _, doc in docs.values()}
    versions = {doc["PackageVersion"] for _, doc in docs.values()}
    check(len(ids) == 1 and len(versions) == 1, "the files name different packages")
    version_name, version = docs["version"]
    check(version_name == f"{version['PackageIdentifier']}.yaml", f"{version_name}: file name")
    check(version["DefaultLocale"] == docs["defaultLocale"][1]["PackageLocale"],
          "the default locale has no file")

    name, inst = docs["installer"]
    installers = inst.get("Installers")
    check(isinstance(installers, list) and len(installers) == 1,
          f"{name}: Installers is not a list of one")
    if errors:
        return
    entry = {**inst, **installers[0]}  # root keys are the entries' defaults
    check(entry.get("InstallerType") in INSTALLER_TYPES, f"{name}: InstallerType")
    check(entry.get("InstallerType") == "nullsoft", f"{name}: not a nullsoft installer")
    check(entry.get("Scope") == "user", f"{name}: Scope is not user")
    check(entry.get("Architecture") in ARCHITECTURES, f"{name}: Architecture")
    check_string(entry, "InstallerUrl", URL, 1, 2048, name)
    check_string(entry, "InstallerSha256", r"^[A-Fa-f0-9]{64}$", 64, 64, name)
    switches = entry.get("InstallerSwitches") or {}
    check(switches.get("Silent") == "/S", f"{name}: the silent switch is not /S")
    check(isinstance(switches.get("SilentWithProgress"), str),
          f"{name}: no SilentWithProgress switch")
    for key in ("Silent", "SilentWithProgress"):
        check(1 <= len(str(switches.get(key, ""))) <= 512, f"{name}: {key} length")
    with open(setup, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    check(str(entry.get("InstallerSha256", "")).lower() == digest,
          f"{name}: InstallerSha256 is not the installer's")
    check(entry.get("InstallerUrl") == url, f"{name}: InstallerUrl {entry.get('InstallerUrl')}")


if __name__ == "__main__":
    main()
    for e in errors:
        print("FAIL:", e)
    sys.exit(1 if errors else 0)
