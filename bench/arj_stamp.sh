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
# starts; the figure is the median of 3 runs in milliseconds. The work directory
# (VORN_BENCH_DIR, default under /tmp) needs about 4 times the largest size free.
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

echo "| archive | arj C -S -z (stand-in) | Debian arj c -s -z | cp + fsync | stand-in / cp + fsync | rm + sync |"
echo "|---|--:|--:|--:|--:|--:|"
for mb in "${sizes[@]}"; do
    rm -f base.arj blob A.ARJ B.ARJ C.ARJ
    head -c $((mb * 1024 * 1024)) /dev/urandom > blob
    /usr/bin/arj a -m0 -+ -y base.arj blob < /dev/null > /dev/null
    rm -f blob
    cat base.arj > /dev/null
    t_stamper=$(median_ms 'cp base.arj A.ARJ && sync A.ARJ' run_stamper)
    # The stamp must have worked for the figure to mean anything.
    /usr/bin/arj t A.ARJ -+ < /dev/null > /dev/null
    t_debian=$(median_ms 'cp base.arj B.ARJ && sync B.ARJ' run_debian)
    t_copy=$(median_ms 'rm -f C.ARJ && sync' run_copy)
    t_remove=$(median_ms 'cp base.arj D.ARJ && sync' run_remove)
    ratio=$(awk -v a="$t_stamper" -v b="$t_copy" 'BEGIN { printf "%.2f", a / b }')
    echo "| $mb MB | $t_stamper ms | $t_debian ms | $t_copy ms | $ratio | $t_remove ms |"
    rm -f A.ARJ B.ARJ C.ARJ D.ARJ
done
