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

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

python="${PYTHON:-python3}"
stamp=build/.python-requirements
mkdir -p build
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
  "$python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
  touch "$stamp"
fi
