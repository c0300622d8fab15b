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
