# SPDX-License-Identifier: MIT
# Debian 12 packages, sourced by the scripts beside this file.
BUILD_PACKAGES="cmake g++ make pkg-config qt6-base-dev libcurl4-openssl-dev libxcb1-dev
    libxcb-xfixes0-dev librsvg2-bin"
# Building the Debian package.
PACKAGE_PACKAGES="dpkg-dev file"
TEST_PACKAGES="clang-format clang-tidy xvfb xauth xdotool x11-utils trayer openbox python3 python3-xlib
    xfce4-panel imagemagick tesseract-ocr fonts-dejavu-core dbus-daemon dbus-bin
    desktop-file-utils appstream $PACKAGE_PACKAGES"
FUZZ_PACKAGES="clang libclang-rt-14-dev"
BENCH_PACKAGES="libx11-dev xvfb trayer python3"
