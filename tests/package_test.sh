#!/bin/sh
# The Debian package as a packager makes it and a user gets it: `dpkg-buildpackage -us -uc -b`
# on a clean copy of the source tree (what git tracks and what it would track, no build
# directory), the package's fields, files, size and linking checked, lintian run where it is
# installed, then the package unpacked with dpkg -x into a scratch root and VORNALL run from
# there in a pseudo-terminal (script(1)) on a demo directory, with a fresh HOME. The archives
# must then carry the logo, as independent readers see it.
#
#   tests/package_test.sh SOURCE_DIR BUILD_DIR     exit 0 pass, 1 fail, 77 skipped (no debhelper,
#                                                  dpkg-buildpackage, script or python3)
set -eu
usage="usage: package_test.sh SOURCE_DIR BUILD_DIR"
source=$(cd "${1:?$usage}" && pwd)
build=$(cd "${2:?$usage}" && pwd)

for tool in dpkg-buildpackage dpkg-deb dh script python3 readelf; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (tools/install-deps test brings it)"
        exit 77
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-package-XXXXXX")
keys_open=no
cleanup() {
    [ "$keys_open" = yes ] && exec 3>&-
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# --- build -----------------------------------------------------------------------------------
# The tree as a clean clone of it holds it, the changes not yet committed included.
tree=$scratch/src/vorn
mkdir -p "$tree"
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf -) | tar -xf - -C "$tree"
else
    (cd "$source" && tar --exclude='./build*' --exclude=./debian/vorn -cf - .) | tar -xf - -C "$tree"
fi
jobs=$(nproc 2>/dev/null || echo 2)
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    >"$scratch/build.log" 2>&1; then
    tail -60 "$scratch/build.log"
    fail "dpkg-buildpackage could not build the package"
fi
# No warning from the package tools about what the package holds (dpkg-shlibdeps on the
# private library, for instance). dh_dwz's note that it made no shared file of debugging
# information for the -dbgsym package (as an ordinary user it sometimes makes none) is not
# about the package.
if grep -E "^(dpkg-[a-z]+|dh_[a-z_]+): warning" "$scratch/build.log" | grep -v "^dh_dwz: "; then
    fail "the package build warns"
fi
set -- "$scratch"/src/vorn_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one vorn_*.deb, found: $*"
deb=$1

# --- what it says and what it holds ----------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vorn ] || fail "package name is '$(field Package)'"
[ "$(field Section)" = utils ] || fail "section is '$(field Section)'"
for library in libc6 libstdc++6; do
    case "$(field Depends)" in *"$library "*) ;; *) fail "Depends lacks $library: '$(field Depends)'" ;; esac
done
case "$(field Maintainer)" in *"<"*"@"*">"*) ;; *) fail "no maintainer address" ;; esac
case "$(field Maintainer)" in *"@localhost"*) fail "the maintainer address is on localhost" ;; esac
# Debian shows the description in 80 columns.
long=$(field Description | LC_ALL=C awk 'length($0) > 80')
[ -z "$long" ] || fail "description lines over 80 columns: $long"
installed_size=$(field Installed-Size)
[ "$installed_size" -le 2000 ] || fail "Installed-Size is $installed_size KB, over 2,000"

# Lintian, where it is installed (it is large, so the test set-up does not install it): no
# error and no warning, and no override to hide one.
if command -v lintian >/dev/null 2>&1; then
    lintian "$deb" >"$scratch/lintian" 2>&1 || true
    if grep -q '^[EW]: ' "$scratch/lintian"; then
        cat "$scratch/lintian"
        fail "lintian finds errors or warnings"
    fi
else
    echo "lintian is not installed: the package is not checked by it (apt-get install lintian)"
fi

dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort >"$scratch/files"
cat >"$scratch/expected" <<'LIST'
-rw-r--r-- ./usr/lib/vorn/libvorn.so.1
-rw-r--r-- ./usr/share/doc/vorn/changelog.gz
-rw-r--r-- ./usr/share/doc/vorn/copyright
-rw-r--r-- ./usr/share/man/man1/vornall.1.gz
-rw-r--r-- ./usr/share/man/man1/vornark.1.gz
-rw-r--r-- ./usr/share/man/man1/vornpak.1.gz
-rw-r--r-- ./usr/share/man/man7/vorn-dos.7.gz
-rwxr-xr-x ./usr/bin/vornall
-rwxr-xr-x ./usr/bin/vornark
-rwxr-xr-x ./usr/bin/vornpak
-rwxr-xr-x ./usr/libexec/vorn/arj
-rwxr-xr-x ./usr/libexec/vorn/command
-rwxr-xr-x ./usr/libexec/vorn/pkzip
LIST
sort -o "$scratch/expected" "$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/files"; then
    fail "the package holds other files than the programs, the bundled ones, their library, the manual pages and its documentation"
fi

# --- unpack: linking and size ----------------------------------------------------------------
root=$scratch/root
dpkg -x "$deb" "$root"
size=$(du -sb "$root" | cut -f1)
[ "$size" -le 2000000 ] || fail "the package installs $size bytes, over 2 MB"
# Every program is dynamically linked, loads the private library, and finds it relative to
# itself: no search path of the build machine is left in it.
for program in usr/bin/vornall usr/bin/vornark usr/bin/vornpak usr/libexec/vorn/arj \
    usr/libexec/vorn/command usr/libexec/vorn/pkzip; do
    readelf -l "$root/$program" | grep -q "INTERP" || fail "$program is statically linked"
    readelf -d "$root/$program" >"$scratch/dynamic"
    grep -q 'NEEDED.*\[libvorn\.so\.1\]' "$scratch/dynamic" || fail "$program does not load libvorn.so.1"
    case $program in usr/bin/*) runpath='$ORIGIN/../lib/vorn' ;; *) runpath='$ORIGIN/../../lib/vorn' ;; esac
    grep -q "RUNPATH.*\[$runpath\]" "$scratch/dynamic" ||
        fail "$program searches elsewhere: $(grep -E 'RPATH|RUNPATH' "$scratch/dynamic")"
done
for page in man1/vornall.1 man1/vornark.1 man1/vornpak.1 man7/vorn-dos.7; do
    gzip -t "$root/usr/share/man/$page.gz" || fail "$page.gz is no gzip file"
done
gzip -t "$root/usr/share/doc/vorn/changelog.gz" || fail "changelog.gz is no gzip file"
grep -q "^License: Expat" "$root/usr/share/doc/vorn/copyright" || fail "the copyright file names no Expat licence"

# --- run -------------------------------------------------------------------------------------
"$build/tools/make_archives" demo "$scratch/demo" >/dev/null
files=$scratch/demo/files
logo=$scratch/demo/drive_c/LOGO/MYLOGO.DOC
[ -f "$logo" ] || fail "the demo has no logo at C:\\LOGO\\MYLOGO.DOC"
# The demo logo is a box: every line as wide as the others.
widths=$(tr -d '\r' <"$logo" | LC_ALL=C awk '{ print length($0) }' | sort -u | wc -l)
[ "$widths" -eq 1 ] || fail "the demo logo's lines differ in width"
ls "$files" >"$scratch/archives"
grep -qi '\.zip$' "$scratch/archives" || fail "the demo has no ZIP archive"
grep -qi '\.arj$' "$scratch/archives" || fail "the demo has no ARJ archive"

mkdir "$scratch/home"
"$root/usr/bin/vornall" --version >"$scratch/version" || fail "the unpacked vornall does not run"
grep -q vornall "$scratch/version" || fail "vornall --version says: $(cat "$scratch/version")"

# VORNALL reads the keyboard between archives: its terminal's input must stay open and silent
# (an end of input would reach it as a key). A FIFO held open read-write here does that.
mkfifo "$scratch/keys"
exec 3<>"$scratch/keys"
keys_open=yes
status=0
# Found through PATH, as a user runs it: `script` hands its command to a shell, where a blank in
# the scratch directory's path would split it.
(cd "$files" &&
    env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$scratch/home" TERM=xterm LANG=C.UTF-8 \
        VORN_DRIVE_C="$scratch/demo/drive_c" \
        script -qec vornall /dev/null <&3 >"$scratch/screen" 2>&1) || status=$?
exec 3>&-
keys_open=no

[ "$status" -eq 0 ] || fail "VORNALL from the package ended with status $status"
grep -q 'DONE!' "$scratch/screen" || fail "VORNALL's screen never showed DONE!"
[ ! -e "$files/WORK.WRK" ] || fail "the work file was left behind"

# Every archive carries the logo: ZIP byte for byte through Python's zipfile; ARJ byte for byte
# from its main header (CRC checked), with the line ends DOS text mode gives, and whole by
# Debian's arj t.
python3 - "$files" "$logo" <<'PY' || fail "an archive lacks the logo"
import os, subprocess, sys, zipfile, zlib
files, logo = sys.argv[1], open(sys.argv[2], 'rb').read()
logo = logo.split(b'\x1a')[0]
stamped = 0
for name in sorted(os.listdir(files)):
    path = os.path.join(files, name)
    if name.lower().endswith('.zip'):
        comment = zipfile.ZipFile(path).comment
        assert comment == logo, (name, comment, logo)
        assert zipfile.ZipFile(path).testzip() is None, name
        stamped += 1
    elif name.lower().endswith('.arj'):
        env = {k: v for k, v in os.environ.items() if k != 'ARJ_SW'}
        data = open(path, 'rb').read()
        assert data[:2] == b'\x60\xea', name
        size = int.from_bytes(data[2:4], 'little')
        header = data[4:4 + size]
        assert zlib.crc32(header) == int.from_bytes(data[4 + size:8 + size], 'little'), name
        archive_name_end = header.index(b'\0', header[0])
        comment = header[archive_name_end + 1:header.index(b'\0', archive_name_end + 1)]
        assert comment == logo.replace(b'\r\n', b'\n'), (name, comment, logo)
        tested = subprocess.run(['arj', 't', path, '-+'], capture_output=True,
                                stdin=subprocess.DEVNULL, env=env)
        assert tested.returncode == 0, (name, tested.stdout)
        stamped += 1
assert stamped >= 2, stamped
print('stamped archives:', stamped)
PY
# The manual pages render without a warning.
if command -v groff >/dev/null 2>&1; then
    for page in man1/vornall.1 man1/vornark.1 man1/vornpak.1 man7/vorn-dos.7; do
        warnings=$(gzip -dc "$root/usr/share/man/$page.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "$page: $warnings"
    done
fi
echo "PASS: package $(basename "$deb") built by dpkg-buildpackage, $installed_size KB installed, unpacked and run"
