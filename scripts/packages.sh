# SPDX-License-Identifier: MIT
# Debian 12 packages, sourced by the scripts beside this file.
BUILD_PACKAGES="cmake g++ make pkg-config qt6-base-dev libcurl4-openssl-dev"
TEST_PACKAGES="clang-format xvfb xauth xdotool x11-utils trayer python3 python3-xlib
    xfce4-panel imagemagick tesseract-ocr fonts-dejavu-core dbus-daemon dbus-bin"
