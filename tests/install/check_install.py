#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks what Quenlar puts on a system: `tree BUILD` installs a CMake build into a scratch
DESTDIR and compares the file list; `deb PACKAGE.deb` installs the Debian package with apt,
checks it the same way, purges it and checks that nothing is left. Both then take the
application id and the icon sizes the build uses."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

APP_ID = sys.argv[3]
SIZES = [int(size) for size in sys.argv[4:]]
COMMON = (["bin/quenlar",
           f"share/applications/{APP_ID}.desktop",
           f"share/metainfo/{APP_ID}.metainfo.xml",
           f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"]
          + [f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in SIZES])
TREE = sorted(COMMON + ["share/man/man1/quenlar.1", "share/doc/quenlar/LICENSE"])
# The package compresses the manual page, carries the licence in its copyright file and says
# which lintian tag it means to have.
DEB = sorted(COMMON + ["share/man/man1/quenlar.1.gz", "share/doc/quenlar/copyright",
                       "share/doc/quenlar/changelog.Debian.gz",
                       "share/lintian/overrides/quenlar"])


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        fail(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def check_tree(root, files, expected):
    if files != expected:
        fail(f"installed files {files}, expected {expected}")
    for size in SIZES:
        path = os.path.join(root, f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        if png_size(path) != (size, size):
            fail(f"{path} is {png_size(path)}, not {size}x{size}")
    if not os.access(os.path.join(root, "bin/quenlar"), os.X_OK):
        fail("bin/quenlar is not executable")
    for tool, name in (("desktop-file-validate", f"share/applications/{APP_ID}.desktop"),
                       ("appstreamcli", f"share/metainfo/{APP_ID}.metainfo.xml")):
        args = [tool, os.path.join(root, name)]
        if tool == "appstreamcli":
            args[1:1] = ["validate", "--no-net"]
        result = subprocess.run(args, capture_output=True, text=True)
        if result.returncode != 0 or (tool == "desktop-file-validate" and result.stdout.strip()):
            fail(f"{' '.join(args)}:\n{result.stdout}{result.stderr}")


def listed(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


def tree(build):
    with tempfile.TemporaryDirectory() as dest:
        env = dict(os.environ, DESTDIR=dest)
        subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        root = os.path.join(dest, "usr")
        check_tree(root, listed(root), TREE)
    print("install tree as expected")


def package_paths():
    result = subprocess.run(["dpkg-query", "-L", "quenlar"], capture_output=True, text=True)
    return [p for p in result.stdout.splitlines() if p and p != "/."]


def dpkg_status():
    return subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", "quenlar"],
                          capture_output=True, text=True).stdout


def deb(package):
    if os.geteuid() != 0:
        fail("installing a package needs root")
    if dpkg_status() not in ("", "not-installed"):
        fail("a quenlar package is installed already; this test will not touch it")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    paths = []
    try:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends",
                        os.path.abspath(package)], env=env, check=True, stdout=subprocess.DEVNULL)
        paths = package_paths()
        files = [p for p in paths if not os.path.isdir(p)]
        check_tree("/usr", sorted(os.path.relpath(p, "/usr") for p in files), DEB)
        if shutil.which("quenlar") != "/usr/bin/quenlar":
            fail(f"quenlar on PATH is {shutil.which('quenlar')}")
    finally:
        subprocess.run(["apt-get", "purge", "-y", "quenlar"], env=env, stdout=subprocess.DEVNULL)
    # Folders the package shared with others (/usr/bin, the icon theme) stay, its own go.
    left = [p for p in paths if os.path.exists(p) and not (os.path.isdir(p) and os.listdir(p))]
    if left:
        fail(f"left behind after apt purge: {left}")
    if dpkg_status() not in ("", "not-installed"):
        fail(f"dpkg still knows the package after apt purge: {dpkg_status()}")
    print("package installs, holds what it should, and purges without a trace")


if __name__ == "__main__":
    {"tree": tree, "deb": deb}[sys.argv[1]](sys.argv[2])
