#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command sealed off from the rest of the machine, as each end-to-end session is: a
# network of its own (its loopback up) and a /tmp of its own, so that the X servers it starts
# take display numbers of their own, meet no socket left by another, and leave nothing behind.
# The machine's system bus is hidden too. Not root, it runs as root of a user namespace.
#   sealed.sh COMMAND [ARGS...]
set -eu
if [ -z "${QUENLAR_SEALED:-}" ]; then
    user=""
    [ "$(id -u)" -eq 0 ] || user=--map-root-user
    QUENLAR_SEALED=yes exec unshare $user --net --mount --propagation private "$0" "$@"
fi
unset QUENLAR_SEALED
ip link set lo up
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
mkdir -m 1777 /tmp/.X11-unix /tmp/.ICE-unix
[ ! -d /run/dbus ] || mount -t tmpfs -o mode=755,nosuid,nodev tmpfs /run/dbus
exec "$@"
