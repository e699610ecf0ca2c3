// Cost of building the report of a full disc: 99 tracks and the lead-out.
// The report is linked here with a plain track table and a plain formatter
// in place of the simulated machine, whose call record would be most of the
// cost measured.
#include "cdif.h"
#include "toc_report.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#define FULL_DISC_TRACKS 99

// 44 seconds a track, alternating audio and data: a 73-minute disc.
static int TrackLba(int k)
{
    return (k - 1) * 3300;
}

int CDIF_GetFirstTrack(void)
{
    return 1;
}

int CDIF_GetLastTrack(void)
{
    return FULL_DISC_TRACKS;
}

int CDIF_GetTrackLba(int index)
{
    return TrackLba(index);
}

PackedMsf CDIF_GetTrackMsf(int index)
{
    DWORD v = static_cast<DWORD>(TrackLba(index)) + 150u;
    DWORD m = v / 4500u;
    DWORD s = (v % 4500u) / 75u;
    DWORD f = v % 75u;
    return (m << 24) | (s << 16) | (f << 8) | (index % 2 == 0 ? 4u : 0u);
}

int __cdecl wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, 1024, format, args);
    va_end(args);
    return n;
}

static void BM_BuildTocReport99Tracks(benchmark::State& state)
{
    for (auto _ : state) {
        BuildTocReport();
        benchmark::DoNotOptimize(TocDisplayText);
        benchmark::DoNotOptimize(TocFileText);
    }
    state.counters["display_bytes"] = static_cast<double>(strlen(TocDisplayText));
}
BENCHMARK(BM_BuildTocReport99Tracks);

BENCHMARK_MAIN();
