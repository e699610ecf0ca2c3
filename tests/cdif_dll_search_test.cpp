// CDIF_Init keeps the current folder out of the search for WNASPI32.DLL:
// SetDllDirectoryA("") first, found at run time in kernel32, and a kernel32
// without it still lets the library load.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The calls of the DLL search and the library load, in order, as "function(text)".
std::vector<std::string> SearchAndLoadCalls()
{
    std::vector<std::string> calls;
    // The log is walked once and keeps its order, so the result can be compared as a whole with an
    // expected list.
    for (const sim::Call& c : sim::Calls()) {
        // GetProcAddress counts only when its module is kernel32, so entry points looked up in
        // another module, such as the ASPI library, stay out of the list.
        if (c.function == "GetModuleHandleA" || c.function == "SetDllDirectoryA" || c.function == "LoadLibraryA" ||
            (c.function == "GetProcAddress" && AsHandle(c.args[0]) == static_cast<HANDLE>(sim::Kernel32Module()))) {
            calls.push_back(c.function + "(" + c.text + ")");
        }
    }
    return calls;
}

struct SearchCase {
    const char* name;
    bool aspiInstalled;       // WNASPI32.DLL loads (else the pass-through transport)
    bool kernelHasExport;     // kernel32 exports SetDllDirectoryA
    // The complete list: a missing, extra or misplaced call fails the case.
    std::vector<std::string> expectCalls;
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class DllSearchTest : public CdifTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(DllSearchTest, CurrentFolderLeftOutBeforeTheLibraryLoads)
{
    const SearchCase& c = GetParam();
    // A device line makes the simulated ASPI library present; a drive line alone leaves only
    // pass-through. This and the export setting must stand before CDIF_Init, which does the search
    // and the load.
    ASSERT_EQ(sim::LoadFixture(c.aspiInstalled ? "drive d d.dev\ndevice 0 0 0\n" : "drive d d.dev\n"), 1);
    sim::SetKernel32ExportsSetDllDirectory(c.kernelHasExport);

    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(SearchAndLoadCalls(), c.expectCalls);
    EXPECT_EQ(cdifState.transport, c.aspiInstalled ? CDIF_TRANSPORT_ASPI : CDIF_TRANSPORT_PASSTHROUGH);
    // LoadLibraryA is called in both cases, but only a load that succeeds counts here: 1 with the
    // library installed, 0 without.
    EXPECT_EQ(sim::LibraryLoadCount(), c.aspiInstalled ? 1 : 0);
    // Runs no round when kernel32 lacks the export; the comparison with expectCalls already shows
    // that no such call was made.
    for (const sim::Call& set : sim::CallsTo("SetDllDirectoryA")) {
        EXPECT_EQ(set.args[0], 0u) << "an empty string, not a null pointer (which puts the current folder back)";
    }
    CDIF_Shutdown();
}

// The empty parentheses of SetDllDirectoryA() are the empty text it was given. One list serves
// both transports, because the load is attempted whether or not the library exists.
const std::vector<std::string> kSearchThenLoad = {"GetModuleHandleA(kernel32.dll)", "GetProcAddress(SetDllDirectoryA)",
                                                  "SetDllDirectoryA()", "LoadLibraryA(WNASPI32.DLL)"};
const std::vector<std::string> kLookupThenLoad = {"GetModuleHandleA(kernel32.dll)", "GetProcAddress(SetDllDirectoryA)",
                                                  "LoadLibraryA(WNASPI32.DLL)"};

INSTANTIATE_TEST_SUITE_P(Transports, DllSearchTest,
                         ::testing::Values(SearchCase{"AspiLibrary", true, true, kSearchThenLoad},
                                           SearchCase{"NoLibraryPassThrough", false, true, kSearchThenLoad},
                                           SearchCase{"KernelWithoutSetDllDirectory", true, false, kLookupThenLoad},
                                           SearchCase{"KernelWithoutSetDllDirectoryNoLibrary", false, false,
                                                      kLookupThenLoad}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

class DllSearchAgainTest : public CdifTest {};

TEST_F(DllSearchAgainTest, EverySecondInitSetsTheSearchAgainBeforeLoading)
{
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\n"), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    // No CDIF_Shutdown comes between, so the log holds both passes: four calls each, eight in all.
    ASSERT_EQ(CDIF_Init(), 1);
    std::vector<std::string> calls = SearchAndLoadCalls();
    std::vector<std::string> twice = kSearchThenLoad;
    twice.insert(twice.end(), kSearchThenLoad.begin(), kSearchThenLoad.end());
    EXPECT_EQ(calls, twice);
    CDIF_Shutdown();
}

} // namespace
