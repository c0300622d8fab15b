#!/bin/sh
# The Debian package as a user gets it: built by CPack from the build tree, unpacked with
# dpkg -x into a scratch directory, and VORNALL run from there in a pseudo-terminal (script(1))
# on a demo directory. The archives must then carry the logo, as independent readers see it.
#
#   tests/package_test.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (no dpkg-deb/script)
set -eu
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)

for tool in dpkg-deb script cpack python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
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
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" \
    >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack could not build the package"
fi
set -- "$scratch"/package/vorn_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one vorn_*.deb, found: $*"
deb=$1

# --- what it says and what it holds ----------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vorn ] || fail "package name is '$(field Package)'"
[ "$(field Section)" = utils ] || fail "section is '$(field Section)'"
# A program that loads shared libraries needs the C library's package; a static one needs none.
dpkg-deb -x "$deb" "$scratch/deps"
dynamic=no
for program in "$scratch"/deps/usr/bin/* "$scratch"/deps/usr/libexec/vorn/*; do
    readelf -l "$program" | grep -q "INTERP" && dynamic=yes
done
rm -rf "$scratch/deps"
if [ "$dynamic" = yes ]; then
    case "$(field Depends)" in *libc6*) ;; *) fail "Depends lacks libc6: '$(field Depends)'" ;; esac
fi
dpkg-deb --field "$deb" Description | grep -q "^ ;" && fail "the description is a CMake list"
case "$(field Maintainer)" in *"<"*"@"*">"*) ;; *) fail "no maintainer address" ;; esac
case "$(field Maintainer)" in *"@localhost"*) fail "the maintainer address is on localhost" ;; esac
# Debian shows the description in 80 columns.
long=$(field Description | LC_ALL=C awk 'length($0) > 80')
[ -z "$long" ] || fail "description lines over 80 columns: $long"

# Lintian, where it is installed (it is large, so the test set-up does not install it): no
# error and no warning.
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
# Statically linked programs carry the override that says why.
if [ "$dynamic" = no ]; then
    echo "-rw-r--r-- ./usr/share/lintian/overrides/vorn" >>"$scratch/expected"
fi
sort -o "$scratch/expected" "$scratch/expected"
if ! diff -u "$scratch/expected" "$scratch/files"; then
    fail "the package holds other files than the programs, the bundled ones, the manual pages and its documentation"
fi

# --- unpack and run --------------------------------------------------------------------------
root=$scratch/root
dpkg -x "$deb" "$root"
for page in man1/vornall.1 man1/vornark.1 man1/vornpak.1 man7/vorn-dos.7; do
    gzip -t "$root/usr/share/man/$page.gz" || fail "$page.gz is no gzip file"
done
for page in doc/vorn/changelog.gz; do
    gzip -t "$root/usr/share/$page" || fail "$page is no gzip file"
done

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

# VORNALL reads the keyboard between archives: its terminal's input must stay open and silent
# (an end of input would reach it as a key). A FIFO held open read-write here does that.
mkfifo "$scratch/keys"
exec 3<>"$scratch/keys"
keys_open=yes
status=0
(cd "$files" &&
    env -i PATH=/usr/bin:/bin HOME="$scratch" TERM=xterm LANG=C.UTF-8 \
        VORN_DRIVE_C="$scratch/demo/drive_c" \
        script -qec "$root/usr/bin/vornall" /dev/null <&3 >"$scratch/screen" 2>&1) || status=$?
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
echo "PASS: package $(basename "$deb") unpacked and run"
