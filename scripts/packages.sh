# SPDX-License-Identifier: MIT
# Debian 12 packages, sourced by the scripts beside this file. What building needs is
# debian/control's Build-Depends, which scripts/deps installs by itself.
TEST_PACKAGES="clang-format clang-tidy xvfb xauth xdotool x11-utils trayer openbox python3
    python3-xlib python3-pyatspi python3-gi python3-pytest at-spi2-core xfce4-panel
    fonts-dejavu-core dbus-daemon dbus-bin desktop-file-utils appstream groff-base iproute2"
# Making the Debian package from a checkout, and checking it.
PACKAGE_PACKAGES="git"
# The install check validates the desktop entry and metainfo; the rest are Debian's checkers,
# what they build chroots with, and the locales reprotest varies.
PACKAGE_TEST_PACKAGES="lintian autopkgtest piuparts reprotest diffoscope-minimal disorderfs
    locales-all devscripts blhc mmdebstrap uidmap desktop-file-utils appstream"
# The desktop matrix, beside the panels that tools/desktops.py names.
DESKTOP_TEST_PACKAGES="xvfb xauth xdotool x11-utils python3 python3-xlib python3-pyatspi
    python3-gi python3-pytest at-spi2-core dbus-daemon dbus-bin fonts-dejavu-core"
FUZZ_PACKAGES="clang libclang-rt-14-dev"
BENCH_PACKAGES="libx11-dev xvfb trayer python3 python3-gi xfce4-panel dbus-daemon dbus-bin"
