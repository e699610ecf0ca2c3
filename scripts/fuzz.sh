#!/usr/bin/env bash
# Fuzzing of everything that takes bytes from a device (targets in fuzz/).
#
#   scripts/fuzz.sh                      build, check that the seed corpus is what the fixtures
#                                        give, then a brief bounded run of each target from a
#                                        copy of it; fails on any finding
#   scripts/fuzz.sh corpus               write the seed corpus from the fixtures again
#   scripts/fuzz.sh long [SECONDS] [N]   long run of each target (default 600 s, N=2 worker
#                                        processes) into build/fuzz/corpus-long, kept between
#                                        runs, then minimised into build/fuzz/corpus-min
#   scripts/fuzz.sh coverage [DIR]       line coverage of the code under test over a corpus,
#                                        DIR/<target> or DIR/<name> as in fuzz/corpus (default:
#                                        corpus-min, else corpus-long, else the seeds)
#
# Environment: FUZZ_TIME (seconds per target of the brief run, default 20),
# FUZZ_TARGETS (the targets to build and run, default both).
# The seed corpus in fuzz/corpus is written only by "corpus" (fuzz/make_corpus.cpp, from
# fuzz/seeds.fixture and e2e/fixtures); findings go to build/fuzz/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=${1:-brief}
build=build/fuzz
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_read_toc fuzz_inquiry_label}"
generator=cmake
command -v ninja >/dev/null 2>&1 && generator=ninja

# Longest input worth trying: the header and the target's own bytes, and a
# little more than the transport delivers (1024 bytes of READ TOC, 512 of
# INQUIRY), with room for what a failing READ TOC attempt writes.
max_len() {
    case $1 in
        fuzz_read_toc) echo 1200 ;;
        fuzz_inquiry_label) echo 700 ;;
    esac
}
seeds() { echo "$root/fuzz/corpus/${1#fuzz_}"; }

configure_and_build() { # build-dir extra-cmake-args...
    local dir=$1
    shift
    local gen_args=()
    mkdir -p "$(dirname "$dir")"
    [ "$generator" = ninja ] && gen_args=(-G Ninja)
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        CC=clang CXX=clang++ cmake -S . -B "$dir" "${gen_args[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DOMBRIX_FUZZ=ON "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
    fi
    cmake --build "$dir" --target "${targets[@]}" -j "$(nproc)"
}

# A finding makes libFuzzer exit nonzero; -timeout turns a hanging input into one.
common_flags() { # target
    echo "-max_len=$(max_len "$1") -timeout=10 -rss_limit_mb=2048 -print_final_stats=1"
}

# The seed corpus from the fixtures: written, or (--check) compared.
make_corpus() { # [--check]
    local fuzz_targets=("${targets[@]}")
    targets=(make_corpus)
    configure_and_build "$build" >/dev/null
    targets=("${fuzz_targets[@]}")
    "$build/fuzz/make_corpus" "$@" fuzz/corpus fuzz/seeds.fixture e2e/fixtures/*.fixture
}

run_brief() {
    make_corpus --check
    configure_and_build "$build"
    mkdir -p "$build/artifacts"
    local seconds=${FUZZ_TIME:-20}
    for t in "${targets[@]}"; do
        local work="$build/corpus-brief/$t"
        rm -rf "$work"
        mkdir -p "$work"
        cp "$(seeds "$t")"/* "$work"/
        echo "== $t: ${seconds}s from the seed corpus"
        # shellcheck disable=SC2046
        "$build/fuzz/$t" $(common_flags "$t") -max_total_time="$seconds" \
            -artifact_prefix="$build/artifacts/$t-" "$work" 2>"$build/$t.brief.log" ||
            { tail -n 60 "$build/$t.brief.log"; echo "fuzz: $t found a problem (input in $build/artifacts)"; exit 1; }
        grep -E '^#[0-9]+[[:space:]]+DONE' "$build/$t.brief.log" || true
    done
    echo "fuzz: no findings"
}

run_long() {
    local seconds=${2:-600} workers=${3:-2}
    configure_and_build "$build"
    mkdir -p "$build/artifacts"
    for t in "${targets[@]}"; do
        local work="$build/corpus-long/$t" min="$build/corpus-min/$t"
        mkdir -p "$work"
        cp -n "$(seeds "$t")"/* "$work"/
        echo "== $t: ${seconds}s, $workers workers (log: $build/$t.long.log)"
        # shellcheck disable=SC2046
        "$build/fuzz/$t" $(common_flags "$t") -fork="$workers" -max_total_time="$seconds" \
            -artifact_prefix="$build/artifacts/$t-" "$work" "$(seeds "$t")" >"$build/$t.long.log" 2>&1 ||
            { tail -n 60 "$build/$t.long.log"; echo "fuzz: $t found a problem (input in $build/artifacts)"; exit 1; }
        grep -E 'DONE|cov:' "$build/$t.long.log" | tail -n 2
        rm -rf "$min"
        mkdir -p "$min"
        # shellcheck disable=SC2046
        "$build/fuzz/$t" $(common_flags "$t") -merge=1 "$min" "$work" >"$build/$t.merge.log" 2>&1
        grep -E 'MERGE-OUTER: [0-9]+ new files' "$build/$t.merge.log" || true
    done
}

run_coverage() {
    local cov=build/fuzz-cov
    configure_and_build "$cov" -DOMBRIX_FUZZ_COVERAGE=ON
    local binaries=() t
    for t in "${targets[@]}"; do
        local dir=${2:-}
        if [ -z "$dir" ]; then
            dir="$build/corpus-min/$t"
            [ -d "$dir" ] || dir="$build/corpus-long/$t"
            [ -d "$dir" ] || dir=$(seeds "$t")
        elif [ -d "$dir/$t" ]; then
            dir="$dir/$t"
        else
            dir="$dir/${t#fuzz_}"
        fi
        echo "== $t over $dir ($(find "$dir" -type f | wc -l) inputs)"
        rm -f "$cov/$t".*.profraw
        LLVM_PROFILE_FILE="$cov/$t.%p.profraw" "$cov/fuzz/$t" -runs=0 "$dir" >"$cov/$t.replay.log" 2>&1
        binaries+=("$cov/fuzz/$t")
    done
    llvm-profdata merge -sparse "$cov"/*.profraw -o "$cov/fuzz.profdata"
    local sources=(cdinterface/*.cpp report/*.cpp app/drive_label.cpp)
    local objects=("${binaries[0]}")
    for t in "${binaries[@]:1}"; do objects+=(-object "$t"); done
    llvm-cov report "${objects[@]}" -instr-profile="$cov/fuzz.profdata" "${sources[@]}"
    llvm-cov show "${objects[@]}" -instr-profile="$cov/fuzz.profdata" \
        -show-line-counts-or-regions "${sources[@]}" >"$cov/coverage.txt"
    echo "annotated sources: $cov/coverage.txt"
}

case $mode in
    brief) run_brief ;;
    corpus) make_corpus ;;
    long) run_long "$@" ;;
    coverage) run_coverage "$@" ;;
    *) echo "usage: $0 [brief | corpus | long [SECONDS] [WORKERS] | coverage [CORPUS-DIR]]" >&2; exit 2 ;;
esac
