#!/usr/bin/env bash
# Installs what a fresh machine lacks: Debian packages through apt-get, Python
# packages through pip. Cheap when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  g++ make ccache ca-certificates
  libfmt-dev libssl-dev zlib1g-dev libcurl4-openssl-dev libboost1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
)
# The second compiler: the sanitizer build and the libFuzzer targets, with
# LLVM's tools for readable sanitizer reports. Their recommends (LLVM's
# development files) are not needed.
clang_packages=(clang-19 libclang-rt-19-dev llvm-19)

missing() {
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      echo "$pkg"
    fi
  done
}
# The project's own virtual environment (the Makefile names it in
# TOLVAN_VENV when none is active) needs the venv module with ensurepip,
# which Debian ships in python3-venv.
venv="${TOLVAN_VENV:-}"
if [ -n "$venv" ] && ! python3 -c 'import ensurepip, venv' 2>/dev/null; then
  debian_packages+=(python3-venv)
fi
# The extension builds against the headers of the interpreter that makes the
# environment (or runs the recipes); a distribution's Python ships them apart.
base_python="python3"
if [ -z "$venv" ]; then base_python="${PYTHON:-python3}"; fi
if ! "$base_python" -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_path("include"), "Python.h")))' 2>/dev/null; then
  debian_packages+=(python3-dev)
fi
mapfile -t missing_main < <(missing "${debian_packages[@]}")
mapfile -t missing_clang < <(missing "${clang_packages[@]}")
if [ $((${#missing_main[@]} + ${#missing_clang[@]})) -gt 0 ]; then
  echo "installing Debian packages: ${missing_main[*]} ${missing_clang[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -qq
  if [ ${#missing_main[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing_main[@]}"
  fi
  if [ ${#missing_clang[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing_clang[@]}"
  fi
fi

# Made when absent; one left without pip (ensurepip missing at the time) is
# completed in place.
if [ -n "$venv" ] && ! "$venv/bin/python" -m pip --version >/dev/null 2>&1; then
  echo "making the virtual environment $venv"
  python3 -m venv "$venv"
fi

python="${PYTHON:-python3}"
# One stamp per interpreter: switching environments installs into the new one.
prefix_key=$("$python" -c 'import sys; print(sys.prefix)' | cksum | cut -d' ' -f1)
stamp="build/.python-requirements-$prefix_key"
mkdir -p build
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
  "$python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
  touch "$stamp"
fi
