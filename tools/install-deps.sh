#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need.  As root it
# runs apt-get; otherwise it prints the one apt-get line to run.
set -eu
pkgs=(g++ cmake make pkg-config libgtest-dev libncurses-dev libsodium-dev tmux clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "Missing packages. Run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
