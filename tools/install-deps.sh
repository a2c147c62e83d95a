#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (with
# --fuzz, also those of the libFuzzer targets).  As root it runs apt-get;
# otherwise it prints the one apt-get line to run and fails.
set -eu
pkgs=(g++ cmake make pkg-config libgtest-dev libncurses-dev libsodium-dev tmux)
if [ "${1:-}" = "--fuzz" ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
