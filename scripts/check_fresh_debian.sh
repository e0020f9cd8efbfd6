#!/usr/bin/env bash
# The README's promise, checked: a fresh clone of this checkout's HEAD runs
# `make test` (or the target given) inside a stock Debian 12 root made by
# debootstrap, with only the system Python, make and the CA bundle to start
# from; scripts/setup.sh must bring everything else. Needs root (debootstrap,
# chroot, mounts) and Debian's mirror and PyPI. The root is made afresh each
# run under build/ and removed after a green run.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-test}"
root="$PWD/build/debian12-root"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

if [ "$(id -u)" -ne 0 ]; then
  echo "run as root: debootstrap and chroot need it" >&2
  exit 2
fi
if ! command -v debootstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
fi

mounted() { grep -q " $root/$1 " /proc/mounts; }
unmount_all() {
  for m in dev/pts dev/shm proc; do
    if mounted "$m"; then umount "$root/$m"; fi
  done
}
# Only kernel file systems are mounted inside, never a host folder, and
# nothing is removed while any of them is still there.
remove_root() {
  unmount_all
  if grep -q " $root/" /proc/mounts; then
    echo "still mounted under $root; not removing it" >&2
    return 1
  fi
  rm -rf "$root"
}
trap unmount_all EXIT

if [ -e "$root" ]; then remove_root; fi
start=$(date +%s)
debootstrap --variant=minbase --include=python3,make,ca-certificates bookworm "$root" "$mirror"
mount -t proc proc "$root/proc"
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# debootstrap writes no hosts file; Debian's installer writes this one.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
# A network that inspects TLS needs its own CA: the host's local ones go in,
# and pip is pointed at the system bundle that then holds them, as the host's
# pip is. On an open network this changes nothing.
extra_env=()
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null
  extra_env=(PIP_CERT=/etc/ssl/certs/ca-certificates.crt)
fi
git clone --quiet --no-hardlinks "$PWD" "$root/root/tolvan_exchange"

chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 "${extra_env[@]}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c "cd /root/tolvan_exchange && python3 --version && make $target"

echo "make $target passed on a fresh Debian 12 root in $(( $(date +%s) - start )) s"
remove_root
