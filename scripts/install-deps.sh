#!/usr/bin/env bash
# Installs every Debian package udsfd needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libpistache-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libconfig++-dev
  libmariadb-dev libmariadb-dev-compat
  mariadb-server mariadb-client
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  wrk curl procps iproute2
  galera-4 rsync haproxy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
