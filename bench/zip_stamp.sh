#!/usr/bin/env bash
# Stamping cost of a ZIP comment by archive size: the pkzip stand-in (in place) beside
# Info-ZIP `zip -o -z -q` (rewrites the archive) and beside a plain copy of the file.
#
#   bench/zip_stamp.sh [BUILD_DIR] [SIZES_IN_MB...]     (default: build 1 100 1024)
#
# Each archive holds one stored member of random bytes. Every timed run works on a fresh copy
# of the same archive, made (and so in the page cache) and written to disk before the clock
# starts, so that the stand-in's syncs pay for its own writes only; the figure is the median of
# 3 runs in milliseconds. zip and cp do not sync, the stand-in does, three times. The work
# directory (VORN_BENCH_DIR, default under /tmp) needs about 4 times the largest size free.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 100 1024)
pkzip=$(realpath "$build")/libexec/vorn/pkzip
[ -x "$pkzip" ] || { echo "zip_stamp.sh: no $pkzip (build the target vorn_pkzip)" >&2; exit 1; }
command -v zip >/dev/null || { echo "zip_stamp.sh: Info-ZIP zip is needed" >&2; exit 1; }

work=$(mktemp -d "${VORN_BENCH_DIR:-/tmp}/zip-stamp-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
unset ZIPOPT ZIP UNZIP UNZIPOPT
printf 'LOGO LINE ONE\r\nLOGO LINE TWO\r\n' > logo.dos
printf 'LOGO LINE ONE\nLOGO LINE TWO\n' > logo.txt

# shellcheck source=bench/timing.sh
. "$here/timing.sh"

run_pkzip() { "$pkzip" -o -z -q A < logo.dos; }
run_zip() { zip -o -z -q B.ZIP < logo.txt; }
run_cp() { cp base.zip C.ZIP; }

echo "| archive | pkzip -o -z -q (in place) | zip -o -z -q | cp |"
echo "|---|--:|--:|--:|"
for mb in "${sizes[@]}"; do
    rm -f base.zip blob A.ZIP B.ZIP C.ZIP
    head -c $((mb * 1024 * 1024)) /dev/urandom > blob
    zip -q -0 base.zip blob
    rm -f blob
    cat base.zip > /dev/null
    t_pkzip=$(median_ms 'cp base.zip A.ZIP && sync A.ZIP' run_pkzip)
    # The stamp must have worked for the figure to mean anything.
    unzip -tq A.ZIP > /dev/null < /dev/null
    t_zip=$(median_ms 'cp base.zip B.ZIP && sync B.ZIP' run_zip)
    t_cp=$(median_ms 'rm -f C.ZIP && sync' run_cp)
    echo "| $mb MB | $t_pkzip ms | $t_zip ms | $t_cp ms |"
    rm -f A.ZIP B.ZIP C.ZIP
done
