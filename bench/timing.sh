# Shared by the stamping benchmarks: sourced, not run.

now() { date +%s%N; }

# Median of three runs of "$@" in ms; before each run, $prepare makes the fresh copy.
median_ms() {
    local prepare=$1
    shift
    local times=()
    for _ in 1 2 3; do
        eval "$prepare"
        local start end
        start=$(now)
        "$@"
        end=$(now)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 2p | awk '{ printf "%.2f", $1 / 1000 }'
}

# One run of "$@" in ms, after $prepare has made the fresh copy (not timed).
once_ms() {
    local prepare=$1
    shift
    eval "$prepare"
    local start end
    start=$(now)
    "$@"
    end=$(now)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.2f", ns / 1e6 }'
}

# The median of the numbers given.
median_of() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
