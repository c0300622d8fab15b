#!/bin/sh
# The README's recipe for an unattended sweep (cron, a script), run exactly as written, with no
# controlling terminal and cron's bare environment: every archive must be stamped. And the
# reason the recipe needs its FIFO: the same sweep with </dev/null stops before the first one.
#
#   tests/unattended_test.sh BUILD_DIR      exit 0 pass, 1 fail, 77 skipped (no script/setsid)
set -eu
build=$(cd "${1:?usage: unattended_test.sh BUILD_DIR}" && pwd)
for tool in script setsid mkfifo python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-unattended-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# cron's environment: no TERM, a short PATH (with vornall on it), HOME, no terminal at all.
cron() {
    env -i PATH="$build/bin:/usr/bin:/bin" HOME="$scratch/home" SHELL=/bin/sh \
        VORN_DRIVE_C="$scratch/demo/drive_c" setsid -w sh -c "$1"
}
stamped() {
    python3 - "$scratch/demo/files" "$scratch/demo/drive_c/LOGO/MYLOGO.DOC" <<'PY'
import os, sys, zipfile
files, logo = sys.argv[1], open(sys.argv[2], 'rb').read()
count = 0
for name in sorted(os.listdir(files)):
    path = os.path.join(files, name)
    if name.lower().endswith('.zip'):
        count += zipfile.ZipFile(path).comment == logo
    elif name.lower().endswith('.arj'):
        count += logo.replace(b'\r\n', b'\n') in open(path, 'rb').read()
print(count)
PY
}
fresh() {
    rm -rf "$scratch/demo" "$scratch/home"
    mkdir -p "$scratch/home"
    "$build/tools/make_archives" demo "$scratch/demo" >/dev/null
    ln -sfn "$scratch/demo/files" "$scratch/home/downloads"
}

# --- the recipe ------------------------------------------------------------------------------
fresh
status=0
cron 'mkfifo "$HOME/.vorn-keys"' || fail "mkfifo failed"
cron 'cd ~/downloads && script -qec vornall /dev/null <>"$HOME/.vorn-keys" >/dev/null' ||
    status=$?
[ "$status" -eq 0 ] || fail "the recipe ended with status $status"
[ "$(stamped)" -eq 6 ] || fail "the recipe stamped $(stamped) of the 6 archives"
[ ! -e "$scratch/demo/files/WORK.WRK" ] || fail "the recipe left the work file behind"

# --- and why </dev/null does not do ------------------------------------------------------------
fresh
cron 'cd ~/downloads && script -qec vornall /dev/null </dev/null >"$HOME/screen"' ||
    fail "vornall under script with </dev/null failed"
grep -q 'USER ABORTED' "$scratch/home/screen" || fail "</dev/null did not stop the sweep"
[ "$(stamped)" -eq 0 ] || fail "</dev/null stamped $(stamped) archives"

# --- and with no terminal at all: the end of the input ends the run at its first key test ----
fresh
status=0
cron 'cd ~/downloads && vornall </dev/null >"$HOME/plain"' || status=$?
[ "$status" -eq 0 ] || fail "vornall </dev/null without a terminal ended with status $status"
[ "$(stamped)" -eq 0 ] || fail "vornall </dev/null without a terminal stamped $(stamped) archives"
[ -e "$scratch/demo/files/WORK.WRK" ] || fail "vornall </dev/null did not leave its work file"
! grep -q 'USER ABORTED' "$scratch/home/plain" ||
    fail "vornall </dev/null without a terminal wrote USER ABORTED, which the README does not say"
echo "PASS: an unattended sweep through script and a FIFO"
