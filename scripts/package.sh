#!/usr/bin/env bash
# Builds the Debian package of morvik: installs what is missing, makes a
# Release build in build-pkg with Debian's hardening flags and runs cpack.
# The last line printed is the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# cpack's dependency scan needs dpkg-shlibdeps (dpkg-dev) and file.
packages=(dpkg-dev file gzip)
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

# Every hardening feature Debian offers, bind-now and PIE included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

rm -f build-pkg/*.deb
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      -DCMAKE_INSTALL_PREFIX=/usr -DMORVIK_TESTS=OFF -DMORVIK_BENCH=OFF
cmake --build build-pkg -j "$(nproc)"
(cd build-pkg && cpack -G DEB)

debs=(build-pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: expected one .deb in build-pkg" >&2; exit 1; }
echo "$(pwd)/${debs[0]}"
