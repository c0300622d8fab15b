#!/bin/sh
# The README's crontab line for an unattended sweep, taken from the README itself and run as
# cron runs it: against a prefix installed as the README installs it (~/.local), with no
# controlling terminal, cron's bare environment (PATH=/usr/bin:/bin, no TERM) and nothing of
# the build on PATH. Every archive must be stamped and nothing mailed; with vornall missing, its
# failure must reach the mail. A line that makes its FIFO itself must stamp every archive with
# the FIFO missing too, and mail the lines that say which archive was left and why. And without
# a terminal, </dev/null ends the sweep before the first archive and says so.
#
#   tests/unattended_test.sh BUILD_DIR SOURCE_DIR CMAKE     exit 0 pass, 1 fail, 77 skipped
set -eu
usage="usage: unattended_test.sh BUILD_DIR SOURCE_DIR CMAKE"
build=$(cd "${1:?$usage}" && pwd)
source=$(cd "${2:?$usage}" && pwd)
cmake=${3:?$usage}
for tool in script setsid mkfifo python3 timeout; do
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

# The crontab line, without its schedule.
line=$(sed -n 's/^0 3 \* \* \*  //p' "$source/README.md")
[ -n "$line" ] || fail "the README has no crontab line starting '0 3 * * *  '"
[ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "the README has more than one crontab line"

home=$scratch/home
if ! "$cmake" --install "$build" --strip --prefix "$home/.local" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    fail "the install into ~/.local failed"
fi

# cron's environment: no TERM, cron's PATH, HOME, no terminal at all. What the command writes is
# what cron would mail.
cron() {
    # A run that waits for what never comes fails here, not at the test's own time limit.
    env -i PATH=/usr/bin:/bin HOME="$home" LOGNAME=vorn SHELL=/bin/sh \
        timeout 120 setsid -w sh -c "$1" >"$scratch/mail" 2>&1
}
stamped() {
    python3 - "$scratch/demo/files" "$scratch/demo/drive_c/LOGO/MYLOGO.DOC" <<'PY'
import os, sys, zipfile
files, logo = sys.argv[1], open(sys.argv[2], 'rb').read()
count = 0
for name in sorted(os.listdir(files)):
    path = os.path.join(files, name)
    if name.lower().endswith('.zip'):
        try:
            count += zipfile.ZipFile(path).comment == logo
        except zipfile.BadZipFile:  # the damaged one, which stays so
            pass
    elif name.lower().endswith('.arj'):
        count += logo.replace(b'\r\n', b'\n') in open(path, 'rb').read()
print(count)
PY
}
# The demo's archives in ~/downloads, its logo where C:\LOGO\MYLOGO.DOC is by default, and the
# FIFO the recipe reads (not with "nofifo").
fresh() {
    rm -rf "$scratch/demo" "$home/downloads" "$home/.local/share/vorn" "$home/.vorn-keys"
    "$build/tools/make_archives" demo "$scratch/demo" >/dev/null
    ln -sfn "$scratch/demo/files" "$home/downloads"
    mkdir -p "$home/.local/share/vorn"
    ln -sfn "$scratch/demo/drive_c" "$home/.local/share/vorn/drive_c"
    rm -f "$home/.vorn-keys" "$home/vornall.log"
    [ "${1:-}" = nofifo ] || mkfifo "$home/.vorn-keys"
}

# --- the recipe ------------------------------------------------------------------------------
fresh
status=0
cron "$line" || status=$?
[ "$status" -eq 0 ] || fail "the crontab line ended with status $status: $(cat "$scratch/mail")"
[ ! -s "$scratch/mail" ] || fail "the crontab line mails: $(cat "$scratch/mail")"
[ "$(stamped)" -eq 6 ] || fail "the crontab line stamped $(stamped) of the 6 archives"
[ ! -e "$scratch/demo/files/WORK.WRK" ] || fail "the crontab line left the work file behind"
# The transcript: the listing and one archiver line per archive, each with what it said.
log="$home/vornall.log"
[ "$(grep -c '^C>DIR \*\.\* > WORK\.WRK$' "$log")" -eq 1 ] || fail "the log lacks the listing: $(cat "$log")"
[ "$(grep -c '^C>PKZIP -o -z -q ' "$log")" -eq 3 ] || fail "the log lacks a ZIP line: $(cat "$log")"
[ "$(grep -c '^C>ARJ C -S -z' "$log")" -eq 3 ] || fail "the log lacks an ARJ line: $(cat "$log")"
[ "$(grep -c '^arj: comment of .* set' "$log")" -eq 3 ] || fail "the log lacks arj's words: $(cat "$log")"

# --- a failure is not silent -------------------------------------------------------------------
fresh
mv "$home/.local/bin" "$home/.local/bin-away"
cron "$line" || true
mv "$home/.local/bin-away" "$home/.local/bin"
grep -q 'vornall ended with status 127' "$scratch/mail" ||
    fail "with vornall missing, cron mails: '$(cat "$scratch/mail")'"
[ "$(stamped)" -eq 0 ] || fail "with vornall missing, $(stamped) archives were stamped"

# --- a line that makes its FIFO: with it missing, and with an archive left ------------------
case $line in
*mkfifo*)
    fresh nofifo
    status=0
    cron "$line" || status=$?
    [ "$status" -eq 0 ] || fail "with the FIFO missing, the line ended with status $status: $(cat "$scratch/mail")"
    [ ! -s "$scratch/mail" ] || fail "with the FIFO missing, the line mails: $(cat "$scratch/mail")"
    [ "$(stamped)" -eq 6 ] || fail "with the FIFO missing, the line stamped $(stamped) of the 6 archives"
    [ -p "$home/.vorn-keys" ] || fail "the line did not make its FIFO"
    # It runs as well the next night, with the FIFO it made.
    fresh
    printf 'damaged' >"$scratch/demo/files/BROKEN.ZIP"
    cron "$line" || true
    [ "$(stamped)" -eq 6 ] || fail "beside a damaged archive, the line stamped $(stamped) of the 6 archives"
    grep -q '^vornall: BROKEN.ZIP was not stamped: pkzip: BROKEN.ZIP: ' "$scratch/mail" ||
        fail "the damaged archive is not in the mail: '$(cat "$scratch/mail")'"
    [ "$(grep -c '^vornall: ' "$scratch/mail")" -eq 1 ] ||
        fail "the mail holds more than the damaged archive's line: '$(cat "$scratch/mail")'"
    grep -q '^vornall: 6 archives stamped, 1 not stamped, 0 left$' "$log" ||
        fail "the log does not end with the counts: $(cat "$log")"
    ;;
esac

# --- and why </dev/null does not do ------------------------------------------------------------
installed='PATH="$HOME/.local/bin:$PATH"'
fresh
cron "cd ~/downloads && $installed script -qec vornall /dev/null </dev/null >\"\$HOME/screen\"" ||
    fail "vornall under script with </dev/null failed"
grep -q 'USER ABORTED' "$home/screen" || fail "</dev/null did not stop the sweep"
[ "$(stamped)" -eq 0 ] || fail "</dev/null stamped $(stamped) archives"

# --- and with no terminal at all: the end of the input ends the run at its first key test ----
fresh
status=0
cron "cd ~/downloads && $installed vornall </dev/null >\"\$HOME/plain\"" || status=$?
[ "$status" -eq 0 ] || fail "vornall </dev/null without a terminal ended with status $status"
[ "$(stamped)" -eq 0 ] || fail "vornall </dev/null without a terminal stamped $(stamped) archives"
[ -e "$scratch/demo/files/WORK.WRK" ] || fail "vornall </dev/null did not leave its work file"
grep -q '^vornall: the input ended at [^ ]*: 0 archives stamped, 6 left, the first of them ' "$scratch/mail" ||
    fail "vornall </dev/null did not say that it stamped nothing: '$(cat "$scratch/mail")'"
! grep -q 'USER ABORTED' "$home/plain" ||
    fail "vornall </dev/null without a terminal wrote USER ABORTED, which the README does not say"
echo "PASS: the README's crontab line, installed in ~/.local, in cron's environment"
