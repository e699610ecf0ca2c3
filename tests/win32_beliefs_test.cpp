// The checks of win32_beliefs.exe (sim/conformance/), which hold on Wine
// and Windows, run on the simulated machine: where the machine answers
// otherwise than the real one, a line fails here.
#include "sim_win32.h"
#include "win32_beliefs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> failedLines;

void CollectLine(int holds, const char* line)
{
    if (!holds) {
        failedLines.push_back(line);
    }
}

// The caller's time on the simulated machine: what its Sleeps add up to.
DWORD SleptClock(void)
{
    DWORD total = 0;
    for (const sim::Call& call : sim::CallsTo("Sleep")) {
        total += static_cast<DWORD>(call.args[0]);
    }
    return total;
}

struct BeliefGroup {
    const char* name;
    void (*run)(void);
};

void PrintTo(const BeliefGroup& group, std::ostream* out)
{
    *out << group.name;
}

class Win32BeliefsTest : public ::testing::TestWithParam<BeliefGroup> {};

// Each group on the machine of a fresh Wine prefix with a CD-ROM drive
// added: C: and Z: fixed, D: a CD-ROM drive; Wine's own WNASPI32.DLL,
// which finds no SCSI adapter on a machine without SCSI generic devices;
// and an empty folder of its own, for the checks' files.
TEST_P(Win32BeliefsTest, HoldOnTheSimulatedMachine)
{
    char folder[] = "/tmp/ombrix-beliefs-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char* before = getcwd(nullptr, 0);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(chdir(folder), 0);
    sim::Reset();
    ASSERT_EQ(sim::LoadFixture("support e8 0\ndrive c c.dev\ndrive_type fixed\ndrive d d.dev\ndrive z z.dev\n"
                               "drive_type fixed\n"),
              1);
    failedLines.clear();
    Beliefs_Start(CollectLine, SleptClock);
    GetParam().run();
    EXPECT_EQ(Beliefs_Failures(), 0);
    for (const std::string& line : failedLines) {
        ADD_FAILURE() << line;
    }
    EXPECT_EQ(sim::OpenHandleCount(), 0) << "handles left open";
    // The checks misuse handles on purpose, which the machine records as problems.
    sim::Reset();
    EXPECT_EQ(chdir(before), 0);
    free(before);
    EXPECT_EQ(rmdir(folder), 0) << "the checks' files left in " << folder;
}

INSTANTIATE_TEST_SUITE_P(Kernel32, Win32BeliefsTest,
                         ::testing::Values(BeliefGroup{"DriveList", Beliefs_DriveList},
                                           BeliefGroup{"DriveType", Beliefs_DriveType},
                                           BeliefGroup{"VolumeDevice", Beliefs_VolumeDevice},
                                           BeliefGroup{"Events", Beliefs_Events},
                                           BeliefGroup{"Sleep", Beliefs_Sleep},
                                           BeliefGroup{"Aspi", Beliefs_Aspi},
                                           BeliefGroup{"Files", Beliefs_Files}),
                         [](const ::testing::TestParamInfo<BeliefGroup>& info) { return std::string(info.param.name); });

} // namespace
