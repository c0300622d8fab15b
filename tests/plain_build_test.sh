#!/bin/sh
# A plain build and install as the README gives them: `cmake -S . -B build`, with no build type
# and no option, then `cmake --build build` and `cmake --install build --strip --prefix P`. The
# build must be Release, free of warnings, and make the six programs, their private library and
# no test; the install must hold exactly the list below, stripped, in at most 2 MB, and its
# programs must run from there, from any directory, with a fresh HOME and nothing of the build
# around (a ZIP archive stamped by VORNPAK, the interpreter's DIR). Then, with GoogleTest and
# libvterm hidden: AUTO says that it leaves the tests out, and asking for them fails at
# configure time, naming what is missing.
#
#   tests/plain_build_test.sh SOURCE_DIR CXX_COMPILER      exit 0 pass, 1 fail
set -eu
source=$(cd "${1:?usage: plain_build_test.sh SOURCE_DIR CXX_COMPILER}" && pwd)
compiler=${2:?usage: plain_build_test.sh SOURCE_DIR CXX_COMPILER}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-plain-build-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# --- the plain build, on a machine that has the test dependencies too -------------------------
build=$scratch/build
if ! cmake -S "$source" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" >"$scratch/configure.log" 2>&1; then
    cat "$scratch/configure.log"
    fail "a plain configure fails"
fi
grep -q "Tests not built" "$scratch/configure.log" || fail "configure does not say the tests are left out"
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$type" = Release ] || fail "a build with no build type given is '$type', not Release"
if ! cmake --build "$build" -j 2 >"$scratch/build.log" 2>&1; then
    tail -40 "$scratch/build.log"
    fail "a plain build fails"
fi
# Release: its optimiser is the one that finds the most to warn about.
if grep -q "warning:" "$scratch/build.log"; then
    grep -A3 "warning:" "$scratch/build.log" | head -40
    fail "the plain Release build is not free of warnings"
fi
# The programs, the bundled ones and their library, and no other program (CMake's own compiler
# probes aside).
(cd "$build" && find . -path ./CMakeFiles -prune -o -type f -perm -u+x -print | sort) \
    >"$scratch/programs"
cat >"$scratch/expected-programs" <<'LIST'
./bin/vornall
./bin/vornark
./bin/vornpak
./lib/vorn/libvorn.so.1
./libexec/vorn/arj
./libexec/vorn/command
./libexec/vorn/pkzip
LIST
if ! diff -u "$scratch/expected-programs" "$scratch/programs"; then
    fail "a plain build makes other programs than the six it installs"
fi

# --- the install ------------------------------------------------------------------------------
prefix=$scratch/prefix
if ! cmake --install "$build" --strip --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    fail "the install fails"
fi
(cd "$prefix" && find . -type f -printf '%m %p\n' | sort -k2) >"$scratch/installed"
cat >"$scratch/expected" <<'LIST'
755 ./bin/vornall
755 ./bin/vornark
755 ./bin/vornpak
644 ./lib/vorn/libvorn.so.1
755 ./libexec/vorn/arj
755 ./libexec/vorn/command
755 ./libexec/vorn/pkzip
644 ./share/doc/vorn/changelog.gz
644 ./share/doc/vorn/copyright
644 ./share/man/man1/vornall.1.gz
644 ./share/man/man1/vornark.1.gz
644 ./share/man/man1/vornpak.1.gz
644 ./share/man/man7/vorn-dos.7.gz
LIST
if ! diff -u "$scratch/expected" "$scratch/installed"; then
    fail "the install holds other files than the programs, the manual pages and the documentation"
fi
for program in bin/vornall bin/vornark bin/vornpak lib/vorn/libvorn.so.1 libexec/vorn/arj \
    libexec/vorn/command libexec/vorn/pkzip; do
    if readelf -S "$prefix/$program" | grep -q '\.symtab'; then
        fail "$program is installed with its symbol table: not stripped"
    fi
done
size=$(du -sb "$prefix" | cut -f1)
[ "$size" -le 2000000 ] || fail "the install takes $size bytes, over 2 MB"

# --- the installed programs, run as a user would ---------------------------------------------
# Moved away from the build (which is then gone), run from a directory elsewhere whose name has
# a blank and a quote, with a fresh HOME and nothing but PATH in the environment.
mv "$prefix" "$scratch/moved prefix"
prefix="$scratch/moved prefix"
rm -rf "$build"
mkdir "$scratch/home" "$scratch/it's a dir"
work="$scratch/it's a dir"
plain() { (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$scratch/home" "$@" </dev/null); }
for program in vornall vornark vornpak; do
    plain "$prefix/bin/$program" --version >"$scratch/version" ||
        fail "the installed $program does not run"
    grep -q "$program" "$scratch/version" || fail "$program --version says: $(cat "$scratch/version")"
done
# A ZIP archive made by Python's zipfile and a DOS logo; VORNPAK, without a terminal, stamps it.
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("a.txt", "alpha")' \
    "$work/a.zip"
printf 'Stamped from the plain install\r\n' >"$work/logo.doc"
plain "$prefix/bin/vornpak" a.zip logo.doc >"$scratch/stamp" 2>&1 ||
    fail "the installed vornpak ended with status $?: $(cat "$scratch/stamp")"
python3 - "$work/a.zip" <<'PY' || fail "the installed vornpak did not stamp the archive: $(cat "$scratch/stamp")"
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
assert archive.testzip() is None
assert archive.comment == b"Stamped from the plain install\r\n", archive.comment
PY
# The bundled interpreter, found from the program's own place, lists the directory.
plain "$prefix/libexec/vorn/command" "/C DIR" >"$scratch/dir" 2>&1 ||
    fail "the installed interpreter's DIR ended with status $?: $(cat "$scratch/dir")"
grep -q "A        ZIP" "$scratch/dir" || fail "DIR does not list A.ZIP: $(cat "$scratch/dir")"

# --- without GoogleTest and libvterm ----------------------------------------------------------
# pkg-config then finds no module at all, and find_package(GTest) is refused.
mkdir "$scratch/no-pkgconfig"
hidden() {
    PKG_CONFIG_LIBDIR=$scratch/no-pkgconfig PKG_CONFIG_PATH= "$@"
}
if ! hidden cmake -S "$source" -B "$scratch/auto" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DVORN_TESTS=AUTO >"$scratch/auto.log" 2>&1; then
    cat "$scratch/auto.log"
    fail "VORN_TESTS=AUTO fails to configure without GoogleTest and libvterm"
fi
grep -q "Tests not built: they need GoogleTest and libvterm" "$scratch/auto.log" ||
    fail "VORN_TESTS=AUTO does not say the tests are left out and why"
# Asked for, the tests need their dependencies, and configure says so.
if hidden cmake -S "$source" -B "$scratch/asked" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DVORN_TESTS=ON >"$scratch/asked.log" 2>&1; then
    fail "-DVORN_TESTS=ON configures without GoogleTest"
fi
grep -q GTest "$scratch/asked.log" || fail "-DVORN_TESTS=ON does not name GoogleTest: $(tail -5 "$scratch/asked.log")"
echo "PASS: plain build and install: Release, no test, $size bytes stripped"
