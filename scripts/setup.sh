#!/usr/bin/env bash
# Installs what building and testing morvik needs on Debian, if missing,
# and any further Debian packages named as arguments. Open MPI builds and
# tests morvik-mpi.
set -euo pipefail
packages=("$@"
          cmake make g++ clang-14 libclang-rt-14-dev pkg-config libgmp-dev
          libgtest-dev libgmock-dev libbenchmark-dev libnss-wrapper valgrind openssl
          bash-completion libssl-dev libssl-doc python3-cryptography python3-cryptography-vectors
          ca-certificates libpwquality-dev strace zsh
          libopenmpi-dev openmpi-bin)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi
