#!/usr/bin/env bash
# Builds the Debian package of morvik: installs what is missing, makes a
# Release build in build-pkg with Debian's hardening flags and runs cpack.
# Where MPI was found, the package morvik-mpi is made too and its path
# printed first ("mpi: PATH"). The last line printed is the path of
# morvik's .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
# cpack's dependency scan needs dpkg-shlibdeps (dpkg-dev) and file.
scripts/setup.sh dpkg-dev file gzip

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
mpi_debs=()
if [ -f build-pkg/CPackConfigMpi.cmake ]; then
    (cd build-pkg && cpack --config CPackConfigMpi.cmake)
    mpi_debs=(build-pkg/morvik-mpi_*.deb)
    [ -f "${mpi_debs[0]}" ] || { echo "package.sh: no morvik-mpi package in build-pkg" >&2; exit 1; }
    echo "mpi: $(pwd)/${mpi_debs[0]}"
fi

debs=(build-pkg/morvik_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: expected one .deb in build-pkg" >&2; exit 1; }
echo "$(pwd)/${debs[0]}"
