#!/usr/bin/env bash
# Builds the Debian package and tries it as a user would get it: lintian
# reports no error or warning; after `dpkg -i` the program runs, `man` finds
# its page and bash-completion loads its completion; after `dpkg -r` nothing
# of it is left. The package is installed on this machine and removed again,
# so this needs root or sudo; it stops if morvik is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

say() { printf '\n== %s\n' "$*"; }
die() { echo "package_test: $*" >&2; exit 1; }

package_state() { dpkg-query -W -f='${db:Status-Status}' morvik 2>/dev/null || true; }

scripts/setup.sh lintian man-db

work=$(mktemp -d)
installed_here=0
cleanup()
{
    if [ "$installed_here" -eq 1 ] && [ "$(package_state)" = installed ]; then
        "${sudo_cmd[@]}" dpkg -r morvik >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

say "build"
scripts/package.sh | tee "$work/package.log"
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || die "package.sh did not end with the path of a package: $deb"
version=$(dpkg-deb -f "$deb" Version)

say "contents"
dpkg-deb -c "$deb" | tee "$work/listing"
# Paths without the leading "." and without the trailing "/" of directories.
awk '{ p = substr($6, 2); sub("/$", "", p); print p }' "$work/listing" >"$work/paths"
grep -v '^d' "$work/listing" | awk '{ print substr($6, 2) }' | sort >"$work/files"
sort >"$work/expected_files" <<'LIST'
/usr/bin/morvik
/usr/share/bash-completion/completions/morvik
/usr/share/doc/morvik/changelog.gz
/usr/share/doc/morvik/copyright
/usr/share/man/man1/morvik.1.gz
/usr/share/morvik/compromised/README.md
/usr/share/morvik/compromised/compromised.dat
/usr/share/morvik/compromised/compromised.index
/usr/share/morvik/compromised/compromised.json
/usr/share/morvik/known-primes/LICENSE
/usr/share/morvik/known-primes/README.md
/usr/share/morvik/known-primes/known-primes-1024.hex
/usr/share/morvik/known-primes/known-primes-2048.hex
/usr/share/morvik/known-primes/known-primes-4096.hex
/usr/share/morvik/known-primes/known-primes-512.hex
/usr/share/morvik/known-primes/known-primes-768.hex
/usr/share/zsh/vendor-completions/_morvik
LIST
diff -u "$work/expected_files" "$work/files" || die "unexpected files in the package"

say "dependencies"
# The libraries opened at run time are not in the binary's dynamic section,
# so the package must name them itself.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libssl3 libpwquality1; do
    grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || die "Depends does not name $library"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/morvik >"$work/morvik"
needed=$(readelf -d "$work/morvik" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
echo "NEEDED: $needed"
case " $needed" in
*" libcrypto"* | *" libpwquality"*) die "the program links a library it should open only on demand" ;;
esac

say "lintian --fail-on error,warning --display-info --show-overrides $(basename "$deb")"
status=0
lintian --fail-on error,warning --display-info --show-overrides "$deb" >"$work/lintian" || status=$?
cat "$work/lintian"
[ -s "$work/lintian" ] || echo "(no tags)"
[ "$status" -eq 0 ] || die "lintian reported errors or warnings"

# The MPI program is a package of its own; morvik itself neither links nor
# depends on MPI.
case " $needed $depends" in
*mpi*) die "morvik links or depends on MPI" ;;
esac
mpi_deb=$(sed -n 's/^mpi: //p' "$work/package.log")
if [ -n "$mpi_deb" ]; then
    say "morvik-mpi: contents, dependencies, lintian"
    dpkg-deb -c "$mpi_deb" | grep -v '^d' | awk '{ print substr($6, 2) }' | sort >"$work/mpi_files"
    diff -u - "$work/mpi_files" <<'LIST' || die "unexpected files in morvik-mpi"
/usr/bin/morvik-mpi
/usr/share/doc/morvik-mpi/changelog.gz
/usr/share/doc/morvik-mpi/copyright
/usr/share/man/man1/morvik-mpi.1.gz
LIST
    mpi_depends=$(dpkg-deb -f "$mpi_deb" Depends)
    echo "Depends: $mpi_depends"
    for dependency in "libopenmpi3" "openmpi-bin" "morvik (= $version)"; do
        grep -qF "$dependency" <<<"$mpi_depends" || die "morvik-mpi does not depend on $dependency"
    done
    status=0
    lintian --fail-on error,warning --display-info --show-overrides "$mpi_deb" >"$work/lintian-mpi" || status=$?
    cat "$work/lintian-mpi"
    [ "$status" -eq 0 ] || die "lintian reported errors or warnings on morvik-mpi"
fi

# Another package test on this machine would install and remove the same
# package under us: take turns.
exec 9>/tmp/morvik-package-test.lock
flock -w 900 9 || die "another package test holds /tmp/morvik-package-test.lock"
state=$(package_state)
[ -z "$state" ] || [ "$state" = not-installed ] ||
    die "morvik is already on this machine (state: $state); remove it first (dpkg -r morvik)"

# Directories the package shares with the system stay after removal; the
# ones it created go with it.
while read -r p; do
    [ -d "$p" ] && echo "$p"
done <"$work/paths" >"$work/dirs_before" || true

say "dpkg -i"
# Slim images exclude /usr/share/man and /usr/share/doc from installation
# (path-exclude in /etc/dpkg/dpkg.cfg.d); this test checks that the package
# puts every one of its files in place, so its own paths are included again.
includes=()
while read -r p; do includes+=("--path-include=$p"); done <"$work/paths"
installed_here=1
"${sudo_cmd[@]}" dpkg "${includes[@]}" -i "$deb"
[ "$(package_state)" = installed ] || die "not installed after dpkg -i"
while read -r p; do
    [ -e "$p" ] || die "$p is missing after dpkg -i"
done <"$work/paths"

say "morvik -x"
# Under nss_wrapper with a home of its own: the tool makes its per-user
# directory on every run and must not touch the real user's home.
home="$work/home"
mkdir "$home"
printf 'tester:x:%d:%d:Tester:%s:/bin/sh\n' "$(id -u)" "$(id -g)" "$home" >"$work/passwd"
printf 'testers:x:%d:\n' "$(id -g)" >"$work/group"
nss_wrapper=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libnss_wrapper.so
[ -f "$nss_wrapper" ] || die "nss_wrapper is not installed ($nss_wrapper)"
status=0
env LD_PRELOAD="$nss_wrapper" NSS_WRAPPER_PASSWD="$work/passwd" NSS_WRAPPER_GROUP="$work/group" \
    HOME="$home" /usr/bin/morvik -x >"$work/out" 2>"$work/err" </dev/null || status=$?
cat "$work/out" "$work/err"
[ "$status" -eq 1 ] || die "morvik -x ended with status $status, expected 1"
[ "$(sed -n 1p "$work/out")" = "morvik version os/2-$version-03" ] || die "wrong version line"
sed -n 2p "$work/out" | grep -q '^Usage: morvik \[-b bits\]' || die "no usage line"
[ -d "$home/zef" ] || die "the tool did not run as the wrapped user"

say "man -w morvik"
page=$(env -u MANPATH man -w morvik)
echo "$page"
[ "$page" = /usr/share/man/man1/morvik.1.gz ] || die "man found '$page'"

say "bash completion"
# bash-completion loads a command's completion at its first <TAB>; ask its
# loader for morvik's, then complete "morvik -e <TAB>".
offers=$(env -i HOME="$home" XDG_DATA_DIRS=/usr/share PATH=/usr/bin:/bin bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    _completion_loader morvik
    complete -p morvik >&2
    COMP_LINE="morvik -e " COMP_POINT=10 COMP_WORDS=(morvik -e "") COMP_CWORD=2
    _morvik morvik "" -e
    echo "${COMPREPLY[*]}"')
echo "morvik -e <TAB>: $offers"
[ "$offers" = "pub pem pkcs8" ] || die "completion offered '$offers'"

say "zsh completion"
# compinit finds the installed function on zsh's own search path.
found=$(env -i HOME="$home" PATH=/usr/bin:/bin zsh -f -c '
    autoload -Uz compinit && compinit -u -D && print -r -- ${_comps[morvik]} && whence -v _morvik')
echo "$found"
grep -q "^_morvik$" <<<"$found" || die "zsh does not complete morvik with _morvik"

say "dpkg -r morvik"
"${sudo_cmd[@]}" dpkg -r morvik
installed_here=0
state=$(package_state)
[ -z "$state" ] || [ "$state" = not-installed ] || die "state after dpkg -r: $state"
left=0
while read -r p; do
    if grep -qxF "$p" "$work/dirs_before"; then
        continue
    fi
    if [ -e "$p" ] || [ -L "$p" ]; then
        echo "left behind: $p"
        left=1
    fi
done <"$work/paths"
[ "$left" -eq 0 ] || die "dpkg -r left files of the package behind"
echo "nothing of the package is left"
