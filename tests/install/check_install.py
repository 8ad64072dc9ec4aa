#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks what Quenlar puts on a system: `tree BUILD` installs a CMake build into a scratch
DESTDIR under /usr/local, `deb PACKAGE.deb` unpacks the Debian package into one; both
compare the file list and check the files. Both then take the application id and the icon
sizes the build uses. (Installing and purging the package is piuparts' part, in
scripts/test-deb.)"""

import os
import re
import struct
import subprocess
import sys
import tempfile

APP_ID = sys.argv[3]
SIZES = [int(size) for size in sys.argv[4:]]
COMMON = (["bin/quenlar",
           f"share/applications/{APP_ID}.desktop",
           f"share/metainfo/{APP_ID}.metainfo.xml",
           f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
           f"share/icons/hicolor/symbolic/apps/{APP_ID}-symbolic.svg",
           f"share/icons/hicolor/scalable/apps/{APP_ID}-stale.svg",
           f"share/icons/hicolor/symbolic/apps/{APP_ID}-stale-symbolic.svg"]
          + [f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}{stale}.png"
             for s in SIZES for stale in ("", "-stale")])
# The autostart entry goes in the system's configuration folder: under the prefix for
# /usr/local, /etc for the package.
AUTOSTART = f"xdg/autostart/{APP_ID}.desktop"
TREE = sorted(["usr/local/" + name for name in
               COMMON + ["share/man/man1/quenlar.1", "share/doc/quenlar/LICENSE",
                         "etc/" + AUTOSTART]])
# The package compresses the manual page, carries the licence in its copyright file and says
# which lintian tag it means to have.
DEB = sorted(["usr/" + name for name in
              COMMON + ["share/man/man1/quenlar.1.gz", "share/doc/quenlar/copyright",
                        "share/doc/quenlar/changelog.Debian.gz",
                        "share/lintian/overrides/quenlar"]] + ["etc/" + AUTOSTART])
SCREENSHOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../docs/screenshot.png")


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        fail(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def check_tree(dest, prefix, expected):
    """The files under dest, as expected; those of the install prefix (usr or usr/local)."""
    files = listed(dest)
    if files != expected:
        fail(f"installed files {files}, expected {expected}")
    root = os.path.join(dest, prefix)
    for size in SIZES:
        path = os.path.join(root, f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        if png_size(path) != (size, size):
            fail(f"{path} is {png_size(path)}, not {size}x{size}")
    if not os.access(os.path.join(root, "bin/quenlar"), os.X_OK):
        fail("bin/quenlar is not executable")
    # The metainfo gives the screenshot's size; it must be the committed picture's.
    with open(os.path.join(root, f"share/metainfo/{APP_ID}.metainfo.xml")) as f:
        image = re.search(r'<image type="source" width="(\d+)" height="(\d+)">', f.read())
    if not image or tuple(map(int, image.groups())) != png_size(SCREENSHOT):
        fail(f"the metainfo's screenshot size is not {png_size(SCREENSHOT)}")
    # The autostart entry is the menu's: a session skips it once the program is gone.
    menu = os.path.join(root, f"share/applications/{APP_ID}.desktop")
    autostart = [name for name in expected if name.endswith("etc/" + AUTOSTART)][0]
    with open(menu) as f, open(os.path.join(dest, autostart)) as g:
        entry = f.read()
        if g.read() != entry:
            fail(f"{autostart} is not the menu's entry")
    if "\nTryExec=quenlar\n" not in entry:
        fail("the desktop entry has no TryExec=quenlar")
    metainfo = os.path.join(root, f"share/metainfo/{APP_ID}.metainfo.xml")
    for tool, path in (("desktop-file-validate", menu), ("appstreamcli", metainfo)):
        args = [tool, path]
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
        subprocess.run(["cmake", "--install", build, "--prefix", "/usr/local"], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        check_tree(dest, "usr/local", TREE)
    print("install tree as expected")


def deb(package):
    with tempfile.TemporaryDirectory() as dest:
        subprocess.run(["dpkg-deb", "--extract", package, dest], check=True)
        check_tree(dest, "usr", DEB)
    print("package holds what it should")


if __name__ == "__main__":
    {"tree": tree, "deb": deb}[sys.argv[1]](sys.argv[2])
