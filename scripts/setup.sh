#!/usr/bin/env bash
# Installs every Debian package that building, running and testing BrixCore
# needs. Safe to run again: it only calls apt when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git tar gzip
  libeigen3-dev rapidjson-dev libspdlog-dev libfmt-dev uuid-dev libboost-dev
  libxml2-dev libarchive-dev libssl-dev libcurl4-openssl-dev
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev liborocos-kdl-dev
  liblua5.3-dev libthrift-dev thrift-compiler libwebsocketpp-dev libboost-system-dev libcpp-httplib-dev libpaho-mqtt-dev
  libmodbus-dev
  curl
  python3 python3-websocket python3-thrift python3-pymodbus python3-serial-asyncio python3-pyftpdlib openssl netcat-openbsd mosquitto mosquitto-clients
  python3-scapy tshark iproute2
)

# The EtherNet/IP tests' scanner runs on node; a node of another origin
# already on the machine serves as well as Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi

# The npm packages of the test peers, pinned by their lock files, once
# their packages are there. Without them only the tests that run them fail,
# each saying so.
install_peers() {
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  if [[ ! -d "$root/testsupport/peers/eip/node_modules" ]]; then
    npm ci --no-audit --no-fund --prefix "$root/testsupport/peers/eip" ||
      echo "setup: the EtherNet/IP test scanner (testsupport/peers/eip) is not installed" >&2
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  install_peers
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then SUDO="sudo"; else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1
  fi
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
install_peers
