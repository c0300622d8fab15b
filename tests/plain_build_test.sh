#!/bin/sh
# A plain build and install as the README gives them: `cmake -S . -B build`, with no build type
# and no option, then `cmake --build build` and `cmake --install build --strip --prefix P`. The
# build must be Release, free of warnings, and make the six programs and no test; the install
# must hold exactly the list below, stripped, in less than 9 MB. Then, with GoogleTest and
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
# The programs and the bundled ones, and no other program (CMake's own compiler probes aside).
(cd "$build" && find . -path ./CMakeFiles -prune -o -type f -perm -u+x -print | sort) \
    >"$scratch/programs"
cat >"$scratch/expected-programs" <<'LIST'
./bin/vornall
./bin/vornark
./bin/vornpak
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
for program in bin/vornall bin/vornark bin/vornpak libexec/vorn/arj libexec/vorn/command \
    libexec/vorn/pkzip; do
    if readelf -S "$prefix/$program" | grep -q '\.symtab'; then
        fail "$program is installed with its symbol table: not stripped"
    fi
done
size=$(du -sb "$prefix" | cut -f1)
[ "$size" -lt 9000000 ] || fail "the install takes $size bytes, 9 MB or more"
"$prefix/bin/vornall" --version >"$scratch/version" || fail "the installed vornall does not run"
grep -q vornall "$scratch/version" || fail "vornall --version says: $(cat "$scratch/version")"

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
