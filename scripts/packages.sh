# SPDX-License-Identifier: MIT
# shellcheck shell=sh disable=SC2034  # sourced: the scripts that source it use its variables
# Debian 12 and 13 packages, sourced by the scripts beside this file. What building needs is
# debian/control's Build-Depends, which scripts/deps installs by itself.

# One clang per release, its default one: clang-format and clang-tidy differ from version to
# version, and libFuzzer's run-time library comes with the version's name.
. /etc/os-release
case "${VERSION_CODENAME:-}" in
bookworm) CLANG_VERSION=14 ;;
trixie) CLANG_VERSION=19 ;;
*)
    echo "No clang version chosen for Debian '${VERSION_CODENAME:-?}' in scripts/packages.sh" >&2
    exit 1
    ;;
esac
TEST_PACKAGES="clang-format-$CLANG_VERSION clang-tidy-$CLANG_VERSION xvfb xauth xdotool x11-utils
    trayer openbox dex python3 python3-xlib python3-pyatspi python3-gi python3-pytest at-spi2-core
    xfce4-panel fonts-dejavu-core dbus-daemon dbus-bin desktop-file-utils appstream groff-base
    iproute2 shellcheck"
# Making the Debian package from a checkout, and checking it.
PACKAGE_PACKAGES="git"
# The install check validates the desktop entry and metainfo; the rest are Debian's checkers,
# what they build chroots with, and the locales reprotest varies.
PACKAGE_TEST_PACKAGES="lintian autopkgtest piuparts reprotest diffoscope-minimal disorderfs
    locales-all devscripts blhc mmdebstrap uidmap desktop-file-utils appstream"
# The desktop matrix, beside the panels that tests/harness/desktops.py names.
DESKTOP_TEST_PACKAGES="xvfb xauth xdotool x11-utils python3 python3-xlib python3-pyatspi
    python3-gi python3-pytest at-spi2-core dbus-daemon dbus-bin fonts-dejavu-core"
# The Wayland sessions: compositors and their trays (Plasma's panel wants the activity manager),
# XWayland, screen capture, and the test's Python. Plasma 5's panel on Wayland wants Qt 5's
# Wayland platform; Debian 13 adds labwc, whose tray is waybar's as on sway, and wlr-randr to size
# its screen.
WAYLAND_TEST_PACKAGES="weston sway waybar xwayland qt6-wayland grim kwin-wayland plasma-workspace
    plasma-desktop-data kactivitymanagerd gnome-shell gnome-shell-extension-appindicator
    libglib2.0-bin python3-pil python3-pytest python3-gi python3-xlib python3-pyatspi at-spi2-core
    dbus-daemon dbus-bin fonts-dejavu-core iproute2"
case "${VERSION_CODENAME:-}" in
bookworm) WAYLAND_TEST_PACKAGES="$WAYLAND_TEST_PACKAGES qtwayland5" ;;
trixie) WAYLAND_TEST_PACKAGES="$WAYLAND_TEST_PACKAGES labwc wlr-randr" ;;
esac
FUZZ_PACKAGES="clang-$CLANG_VERSION libclang-rt-$CLANG_VERSION-dev"
BENCH_PACKAGES="libx11-dev xvfb trayer python3 python3-gi python3-xlib python3-pyatspi xfce4-panel
    dbus-daemon dbus-bin"
