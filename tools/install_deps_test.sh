#!/bin/sh
# tools/install-deps as an ordinary user on a machine without sudo: it must name what is
# missing, print the one apt-get line to run as root (the lists updated first), install nothing
# and fail. The machine is
# faked by a PATH holding only stand-ins for id, dpkg-query and apt-get.
#
#   tools/install_deps_test.sh            exit 0 pass, 1 fail
set -eu
script=$(cd "$(dirname "$0")" && pwd)/install-deps
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-install-deps-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

bin=$scratch/bin
mkdir "$bin"
ln -s "$(command -v grep)" "$bin/grep"
printf '#!/bin/sh\necho 1000\n' >"$bin/id"
# Only cmake is "installed".
printf '#!/bin/sh\n[ "$3" = cmake ] && printf "install ok installed" && exit 0\nexit 1\n' \
    >"$bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"%s/apt-get-called"\n' "$scratch" >"$bin/apt-get"
chmod +x "$bin"/id "$bin"/dpkg-query "$bin"/apt-get
sh=$(command -v sh)

for set in build demo test; do
    status=0
    PATH=$bin "$sh" "$script" "$set" >"$scratch/out" 2>"$scratch/err" || status=$?
    [ "$status" -eq 1 ] || fail "$set: exit status $status, expected 1"
    [ ! -e "$scratch/apt-get-called" ] || fail "$set: apt-get was run: $(cat "$scratch/apt-get-called")"
    lines=$(grep -c '^    apt-get ' "$scratch/err" || true)
    [ "$lines" -eq 1 ] || fail "$set: expected one apt-get line, got: $(cat "$scratch/err")"
    line=$(grep '^    apt-get ' "$scratch/err")
    case "$line" in "    apt-get update && apt-get install -y "*) ;; *) fail "$set: not updated first: $line" ;; esac
    case "$line" in *" g++"*) ;; *) fail "$set: g++ not named: $line" ;; esac
    case "$line" in *cmake*) fail "$set: names the installed cmake: $line" ;; esac
    grep -q 'missing' "$scratch/err" || fail "$set: does not say what is missing"
done
# Each set asks for what its use needs, and no more.
PATH=$bin "$sh" "$script" build 2>&1 | grep -q 'libgtest-dev' && fail "build asks for GoogleTest"
PATH=$bin "$sh" "$script" demo 2>&1 | grep -q 'clang' && fail "demo asks for clang"
PATH=$bin "$sh" "$script" demo 2>&1 | grep -q 'python3' || fail "demo lacks python3"
PATH=$bin "$sh" "$script" test 2>&1 | grep -q 'libvterm-dev' || fail "test lacks libvterm-dev"

status=0
PATH=$bin "$sh" "$script" everything >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "an unknown set gives status $status, expected 2"
echo "PASS: install-deps without root or sudo"
