// Cost of building the report of a full disc: 99 tracks and the lead-out.
#include "cdif.h"
#include "toc_report.h"

#include <benchmark/benchmark.h>

#include <cstring>

static void LoadFullDisc(void)
{
    cdifState.deviceCount = 1;
    cdifState.lastTrack = 99;
    for (int k = 1; k <= 100; k++) {
        // About 4.5 minutes a track, alternating audio and data.
        cdifState.tracks[k].lba = (k - 1) * 20250;
        cdifState.tracks[k].audio = k % 2;
    }
}

static void BM_BuildTocReport99Tracks(benchmark::State& state)
{
    LoadFullDisc();
    for (auto _ : state) {
        BuildTocReport();
        benchmark::DoNotOptimize(TocDisplayText);
        benchmark::DoNotOptimize(TocFileText);
    }
    state.counters["display_bytes"] = static_cast<double>(strlen(TocDisplayText));
}
BENCHMARK(BM_BuildTocReport99Tracks);

BENCHMARK_MAIN();
