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

python="${PYTHON:-python3}"
stamp=build/.python-requirements
mkdir -p build
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
  "$python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
  touch "$stamp"
fi
