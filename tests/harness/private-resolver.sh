#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command with name lookups of its own: a private mount namespace in which /etc/hosts,
# /etc/resolv.conf and /etc/nsswitch.conf are this script's, so lookups go to files and to one
# name server on 127.0.0.153 that the test itself plays, on a loopback of its own (a network
# namespace), so that two runs at once do not meet on port 53. The machine's own resolver is
# never asked. Not root, it runs as root of a user namespace, which may make the namespaces and
# serve port 53.
#   private-resolver.sh COMMAND [ARGS...]
set -eu
if [ -z "${QUENLAR_PRIVATE_RESOLVER:-}" ]; then
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    printf 'nameserver 127.0.0.153\n' > "$dir/resolv.conf"
    # twice.quenlar.test has two addresses, the first one the test's dropping one. Neither is
    # 127.0.0.1, which getaddrinfo would sort first as the source's own address.
    printf '%s\n' '127.0.0.1 localhost' '::1 localhost ip6-localhost' \
        '127.0.0.1 report.quenlar.test' '127.0.0.2 twice.quenlar.test' \
        '127.0.0.3 twice.quenlar.test' > "$dir/hosts"
    printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files dns\nnetworks: files\n' \
        > "$dir/nsswitch.conf"
    user=""
    [ "$(id -u)" -eq 0 ] || user=--map-root-user
    QUENLAR_PRIVATE_RESOLVER=$dir unshare $user --mount --net --propagation private "$0" "$@"
    exit
fi
# A fresh network namespace has its loopback down.
ip link set lo up
for name in resolv.conf hosts nsswitch.conf; do
    mount --bind "$QUENLAR_PRIVATE_RESOLVER/$name" "/etc/$name"
done
# A name service cache would answer from the machine's resolver; hide it.
for cache in /run/nscd /var/run/nscd; do
    [ ! -d "$cache" ] || mount -t tmpfs none "$cache"
done
exec "$@"
