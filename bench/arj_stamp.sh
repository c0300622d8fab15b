#!/usr/bin/env bash
# Stamping cost of an ARJ comment by archive size: the arj stand-in (a new main header, the rest
# copied by the kernel into a synced temporary file renamed over the archive) beside Debian
# `arj c -s -z` on a copy of the same archive (which does not sync its result) and beside a
# durable kernel copy of the file (cp, then fsync of the copy), the least an atomic
# replacement can cost short of removing the file it replaces, which is timed beside (on a file
# system mounted with discard that removal is far from free).
#
#   bench/arj_stamp.sh [BUILD_DIR] [SIZES_IN_MB...]     (default: build 1 100 1024)
#
# Each archive holds one stored member of random bytes, made by Debian arj. Every timed run
# works on a fresh copy, made (and so in the page cache) and written to disk before the clock
# starts. The runs are interleaved, one of each kind per round, so that a change in the load of
# a shared disk falls on all of them alike; the figure is the median of VORN_BENCH_ROUNDS rounds
# (default 7) in milliseconds. With VORN_BENCH_LOAD=1 a writer of its own keeps the disk busy
# meanwhile (256 MB written and synced over and over). The work directory (VORN_BENCH_DIR,
# default under /tmp) needs about 5 times the largest size free.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 100 1024)
stamper=$(realpath "$build")/libexec/vorn/arj
[ -x "$stamper" ] || { echo "arj_stamp.sh: no $stamper (build the target vorn_arj)" >&2; exit 1; }
[ -x /usr/bin/arj ] || { echo "arj_stamp.sh: Debian arj is needed" >&2; exit 1; }

work=$(mktemp -d "${VORN_BENCH_DIR:-/tmp}/arj-stamp-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
unset ARJ_SW
printf 'LOGO LINE ONE\r\nLOGO LINE TWO\r\n\032' > LOGO.DOC
printf 'LOGO LINE ONE\nLOGO LINE TWO\n' > logo.txt

# shellcheck source=bench/timing.sh
. "$here/timing.sh"

run_stamper() { "$stamper" C -S -zLOGO.DOC A > /dev/null; }
run_debian() { /usr/bin/arj c B.ARJ -s -zlogo.txt -+ -y < /dev/null > /dev/null; }
run_copy() { cp base.arj C.ARJ && sync C.ARJ; }
run_remove() { rm D.ARJ && sync .; }

rounds=${VORN_BENCH_ROUNDS:-7}
load_pid=
stop_load() { [ -z "$load_pid" ] || { kill "$load_pid" 2> /dev/null; wait "$load_pid" 2> /dev/null || true; }; }
trap 'stop_load; rm -rf "$work"' EXIT
if [ "${VORN_BENCH_LOAD:-0}" = 1 ]; then
    (while :; do dd if=/dev/zero of=load bs=1M count=256 conv=fsync status=none; done) &
    load_pid=$!
fi

echo "| archive | arj C -S -z (stand-in) | Debian arj c -s -z | cp + fsync | rm + sync | stand-in / (cp + fsync + rm + sync) |"
echo "|---|--:|--:|--:|--:|--:|"
for mb in "${sizes[@]}"; do
    rm -f base.arj blob A.ARJ B.ARJ C.ARJ D.ARJ
    head -c $((mb * 1024 * 1024)) /dev/urandom > blob
    /usr/bin/arj a -m0 -+ -y base.arj blob < /dev/null > /dev/null
    rm -f blob
    cat base.arj > /dev/null
    stamps=() debians=() copies=() removals=()
    for _ in $(seq "$rounds"); do
        stamps+=("$(once_ms 'cp base.arj A.ARJ && sync A.ARJ' run_stamper)")
        # The stamp must have worked for the figure to mean anything.
        /usr/bin/arj t A.ARJ -+ < /dev/null > /dev/null
        rm -f A.ARJ
        debians+=("$(once_ms 'cp base.arj B.ARJ && sync B.ARJ' run_debian)")
        rm -f B.ARJ
        copies+=("$(once_ms 'rm -f C.ARJ && sync' run_copy)")
        rm -f C.ARJ
        removals+=("$(once_ms 'cp base.arj D.ARJ && sync' run_remove)")
        sync
    done
    t_stamper=$(median_of "${stamps[@]}")
    t_debian=$(median_of "${debians[@]}")
    t_copy=$(median_of "${copies[@]}")
    t_remove=$(median_of "${removals[@]}")
    ratio=$(awk -v a="$t_stamper" -v b="$t_copy" -v c="$t_remove" 'BEGIN { printf "%.2f", a / (b + c) }')
    echo "| $mb MB | $t_stamper ms | $t_debian ms | $t_copy ms | $t_remove ms | $ratio |"
done
