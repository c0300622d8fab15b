#!/bin/sh
# A plain build on a machine without the test dependencies: with GoogleTest and libvterm hidden,
# `cmake -S . -B build && cmake --build build` must configure and build the programs and the
# bundled ones, and build no test. Asking for the tests must then fail at configure time.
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

# pkg-config then finds no module at all, and find_package(GTest) is refused.
mkdir "$scratch/no-pkgconfig"
hidden() {
    PKG_CONFIG_LIBDIR=$scratch/no-pkgconfig PKG_CONFIG_PATH= "$@"
}
build=$scratch/build
# Release, as the README offers: its optimiser is the one that finds the most to warn about.
if ! hidden cmake -S "$source" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/configure.log" 2>&1; then
    cat "$scratch/configure.log"
    fail "a plain configure fails without GoogleTest and libvterm"
fi
grep -q "Tests not built" "$scratch/configure.log" || fail "configure does not say the tests are left out"
if ! hidden cmake --build "$build" -j 2 >"$scratch/build.log" 2>&1; then
    tail -40 "$scratch/build.log"
    fail "a plain build fails without GoogleTest and libvterm"
fi
if grep -q "warning:" "$scratch/build.log"; then
    grep -A3 "warning:" "$scratch/build.log" | head -40
    fail "the plain Release build is not free of warnings"
fi
for program in bin/vornall bin/vornark bin/vornpak libexec/vorn/command libexec/vorn/arj \
    libexec/vorn/pkzip; do
    [ -x "$build/$program" ] || fail "$program was not built"
done
found=$(find "$build" -name '*_test' -type f | head -1)
[ -z "$found" ] || fail "a test was built all the same: $found"
"$build/bin/vornall" --version >"$scratch/version" || fail "the plain vornall does not run"
grep -q vornall "$scratch/version" || fail "vornall --version says: $(cat "$scratch/version")"

# Asked for, the tests need their dependencies, and configure says so.
if hidden cmake -S "$source" -B "$scratch/asked" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DVORN_TESTS=ON >"$scratch/asked.log" 2>&1; then
    fail "-DVORN_TESTS=ON configures without GoogleTest"
fi
grep -q GTest "$scratch/asked.log" || fail "-DVORN_TESTS=ON does not name GoogleTest: $(tail -5 "$scratch/asked.log")"
echo "PASS: plain build without the test dependencies"
