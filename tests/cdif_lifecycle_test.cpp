// CdifState, CDIF_Init with its choice of transport, CDIF_Shutdown,
// CDIF_GetDeviceCount, CDIF_SelectDevice and the hand-over in CDIF_ExecCommand.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Compared with the whole captured output, so the text, the newline and the number of times it is
// printed all have to match.
const char kNotFoundLine[] = "CDIF_Init: CD-ROM device not found.\n";

// Runs before any test class has reset the state (ctest starts a process per
// test): the record as the program starts with it.
TEST(ProcessStart, StateIsAsTheResetLeavesIt)
{
    // These reads have to stay ahead of CdifResetState below. After it they would show what the
    // reset wrote, not what the program started with.
    EXPECT_EQ(CDIF_GetFirstTrack(), 1) << "the first track number is 1 before any read";
    EXPECT_EQ(CDIF_GetLastTrack(), 0);
    // Taken before the reset so that SameState compares two independent sources: the static start
    // value here and the record as CdifResetState rewrites it.
    StateSnapshot atStart = SnapshotState();
    CdifResetState();
    EXPECT_TRUE(SameState(atStart)) << "transport ASPI, no library, first track 1, all else zero";
}

// The start value field by field, over a state that every field differs in.
TEST(StartValue, ResetPutsEveryFieldBack)
{
    // The fill makes every byte non-zero, so a field that the reset skips keeps the pattern and
    // fails its check. The next line then puts a real enumerator into transport, one that differs
    // from the ASPI value expected afterwards.
    std::memset(&cdifState, 0xA5, sizeof(cdifState));
    cdifState.transport = CDIF_TRANSPORT_PASSTHROUGH;
    CdifResetState();
    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_ASPI);
    EXPECT_EQ(cdifState.library, CDIF_NO_LIBRARY);
    EXPECT_EQ(cdifState.supportInfo, nullptr);
    EXPECT_EQ(cdifState.sendCommand, nullptr);
    EXPECT_EQ(cdifState.adapterCount, 0);
    EXPECT_EQ(cdifState.deviceCount, 0);
    EXPECT_EQ(cdifState.selectedIndex, 0);
    // The start value is 1 here while lastTrack is 0, so clearing the record to zero bytes would
    // not be enough to reset it.
    EXPECT_EQ(cdifState.firstTrack, 1);
    EXPECT_EQ(cdifState.lastTrack, 0);
    for (int i = 0; i < CDIF_MAX_DEVICES; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cdifState.deviceAddresses[i].hostAdapter, 0);
        EXPECT_EQ(cdifState.deviceAddresses[i].target, 0);
        EXPECT_EQ(cdifState.deviceAddresses[i].lun, 0);
        EXPECT_EQ(cdifState.driveLetters[i], 0);
    }
    for (int i = 0; i < CDIF_TRACK_ENTRIES; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cdifState.tracks[i].lba, 0);
        EXPECT_EQ(cdifState.tracks[i].audio, 0);
    }
    CdifResetState();
}

// The ASPI library of each start-up case, as fixture lines.
const char kAspiDevices[] = "support 01 2\ndevice 0 1 0\ndevice 1 0 0\n"; // finds CD-ROM devices
// SS_NO_ADAPTERS in bits 8-15, with an adapter count that would be used
const char kAspiBadStatus[] = "support e8 1\ndevice 0 0 0\n";
const char kAspiMissing[] = "";                                          // WNASPI32.DLL does not load
// The exports line lists the entry points the library offers. With GetASPI32SupportInfo left out,
// the CD-ROM device on the next line exists but cannot be reached through ASPI.
const char kAspiNoSupportInfo[] = "exports SendASPI32Command\ndevice 0 0 0\n";
const char kAspiNoSendCommand[] = "exports GetASPI32SupportInfo\ndevice 0 0 0\n";
const char kAspiNoCdrom[] = "support 01 2\ndevice 0 0 0\ndevice_type 0\n"; // adapters, but only a disk answers
const char kAspiNoAdapters[] = "support 01 0\n";                             // SS_COMP with 0 adapters

// Says whether the module is still held after CDIF_Init, which is independent of the transport
// chosen: a library without usable devices stays loaded while pass-through does the work.
enum class Library { Loaded, None };

struct InitCase {
    const char* name;
    // InitTest compares this pointer by address, not by text, to work out whether drive letters
    // were asked for. A row has to name one of the constants itself; a literal with the same
    // characters would not count as equal.
    const char* aspi;         // one of the kAspi... above
    std::string cdromLetters; // pass-through CD-ROM drives (a fixed C: is always there)
    int expectResult;
    CdifTransport expectTransport;
    int expectCount;
    Library expectLibrary;
    // True where both transports were tried and neither found a device. A bad ASPI status also
    // gives result 0, but with no line printed.
    bool expectNotFoundLine;
};

// Builds the fixture with the ASPI lines first and the drives after them. The assertion returns
// from this helper alone: a fixture that does not load marks the test as failed, yet the caller
// carries on.
void SetUpMachine(const InitCase& c)
{
    std::string fixture = std::string(c.aspi) + "drive c c.dev\ndrive_type fixed\n";
    for (char letter : c.cdromLetters) {
        // No drive_type line follows, and a drive without one is a CD-ROM drive. The letters "DF"
        // therefore add two CD-ROM drives next to the fixed C:, and pass-through should count 2.
        fixture += std::string("drive ") + letter + " " + letter + ".dev\n";
    }
    ASSERT_EQ(sim::LoadFixture(fixture), 1);
}

// googletest finds this overload through the namespace of InitCase, so the two have to stay in the
// same one. Without it a failure would show the parameter as raw bytes.
void PrintTo(const InitCase& c, std::ostream* os)
{
    *os << c.name;
}

// The GetProcAddress calls on WNASPI32.DLL's module (kernel32 is asked too, for SetDllDirectoryA).
std::vector<sim::Call> AspiLookups()
{
    std::vector<sim::Call> lookups;
    for (const sim::Call& c : sim::CallsTo("GetProcAddress")) {
        // The call log holds arguments as integers, so the first one is turned back into a handle
        // before it is compared. The matches keep their logged order, which lets callers check the
        // order of the lookups.
        if (AsHandle(c.args[0]) == static_cast<HANDLE>(sim::AspiModule())) {
            lookups.push_back(c);
        }
    }
    return lookups;
}

class InitTest : public CdifTest, public ::testing::WithParamInterface<InitCase> {};

// Each row runs in two phases: CDIF_Init on the prepared machine with its result, state and
// output, then two shutdowns that have to bring the same state back to no device and no library.
TEST_P(InitTest, ResultTransportDevicesLibraryAndLine)
{
    const InitCase& c = GetParam();
    SetUpMachine(c);

    ::testing::internal::CaptureStdout();
    int result = CDIF_Init();
    // The capture has to end here before the shutdown phase starts its own, as googletest allows
    // one capture of standard output at a time.
    std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, c.expectResult);
    EXPECT_EQ(cdifState.transport, c.expectTransport);
    // For AspiFindsDevices this is 2, from the two device lines of the fixture. The CD-ROM drive
    // E: on the same machine adds nothing, because the lists of the two transports are not merged.
    EXPECT_EQ(CDIF_GetDeviceCount(), c.expectCount);
    if (c.expectLibrary == Library::Loaded) {
        EXPECT_EQ(cdifState.library, sim::AspiModule());
        // The load count rises with a load and falls with a release, so 1 here means one load
        // still outstanding. The shutdown phase below expects it to be back at 0.
        EXPECT_EQ(sim::LibraryLoadCount(), 1);
    } else {
        EXPECT_EQ(cdifState.library, nullptr) << "a failed load stores the null handle";
        EXPECT_EQ(sim::LibraryLoadCount(), 0);
    }
    EXPECT_EQ(sim::FreeLibraryCalls(), 0) << "CDIF_Init never releases the library it loaded";
    EXPECT_EQ(out, c.expectNotFoundLine ? std::string(kNotFoundLine) : std::string());

    // ASPI with devices and the bad status never look at drive letters.
    bool passThroughTried = c.aspi != kAspiDevices && c.aspi != kAspiBadStatus;
    EXPECT_EQ(sim::CountCalls("GetLogicalDriveStringsA"), passThroughTried ? 1 : 0);

    // Afterwards, a shutdown frees a loaded library exactly once and prints nothing.
    ::testing::internal::CaptureStdout();
    CDIF_Shutdown();
    CDIF_Shutdown();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sim::FreeLibraryCalls(), c.expectLibrary == Library::Loaded ? 1 : 0);
    EXPECT_EQ(sim::LibraryLoadCount(), 0);
    EXPECT_EQ(CDIF_GetDeviceCount(), 0);
    // For the rows that ended on pass-through this is a real change back. The rows that found
    // nothing were at ASPI already.
    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_ASPI);
}

// Two patterns hold across the rows. Pass-through is the resulting transport just where it found a
// drive; when it finds none, the transport reads ASPI. The bad-status row has CD-ROM drives D: and
// E: on the machine and still expects 0 devices, since that status stops the start before
// pass-through is tried.
const InitCase kInitCases[] = {
    {"AspiFindsDevices", kAspiDevices, "E", 1, CDIF_TRANSPORT_ASPI, 2, Library::Loaded, false},
    {"AspiBadStatusNoFallback", kAspiBadStatus, "DE", 0, CDIF_TRANSPORT_ASPI, 0, Library::Loaded, false},
    {"NoLibraryPassThroughFinds", kAspiMissing, "DF", 1, CDIF_TRANSPORT_PASSTHROUGH, 2, Library::None, false},
    {"NoSupportInfoPassThroughFinds", kAspiNoSupportInfo, "D", 1, CDIF_TRANSPORT_PASSTHROUGH, 1,
     Library::Loaded, false},
    {"NoSendCommandPassThroughFinds", kAspiNoSendCommand, "D", 1, CDIF_TRANSPORT_PASSTHROUGH, 1,
     Library::Loaded, false},
    {"AspiNoCdromPassThroughFinds", kAspiNoCdrom, "D", 1, CDIF_TRANSPORT_PASSTHROUGH, 1, Library::Loaded,
     false},
    {"AspiNoAdaptersPassThroughFinds", kAspiNoAdapters, "G", 1, CDIF_TRANSPORT_PASSTHROUGH, 1,
     Library::Loaded, false},
    {"NoLibraryNothingFound", kAspiMissing, "", 0, CDIF_TRANSPORT_ASPI, 0, Library::None, true},
    {"NoSupportInfoNothingFound", kAspiNoSupportInfo, "", 0, CDIF_TRANSPORT_ASPI, 0, Library::Loaded, true},
    {"NoSendCommandNothingFound", kAspiNoSendCommand, "", 0, CDIF_TRANSPORT_ASPI, 0, Library::Loaded, true},
    {"AspiNoCdromNothingFound", kAspiNoCdrom, "", 0, CDIF_TRANSPORT_ASPI, 0, Library::Loaded, true},
};

// The row name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(StartUp, InitTest, ::testing::ValuesIn(kInitCases),
                         [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

class LifecycleTest : public CdifTest {};

TEST_F(LifecycleTest, BadStatusSendsNothingAndAsksNoDriveLetters)
{
    // Zero adapters with SS_COMP leads on to pass-through, as kAspiNoAdapters shows. Here the
    // count is zero too, but the status is bad, and the status is judged first: drive D: is never
    // looked at.
    ASSERT_EQ(sim::LoadFixture("drive d d.dev\nsupport e8 0\n"), 1); // SS_NO_ADAPTERS, 0 adapters
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CDIF_Init(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
    EXPECT_EQ(sim::CountCalls("GetDriveTypeA"), 0);
    EXPECT_EQ(sim::CountCalls("GetASPI32SupportInfo"), 1);
    EXPECT_EQ(cdifState.adapterCount, 0) << "the adapter count is stored only after a good status";
}

TEST_F(LifecycleTest, StatusIsBits8To15AndAdaptersBits0To7)
{
    // bits 16-31 ignored, status SS_COMP, 3 adapters
    ASSERT_EQ(sim::LoadFixture("support 01 3\nsupport_high_bits abcd\ndevice 2 7 7\n"), 1);
    // Checks the fixture before CDIF_Init relies on it: high bits 0xABCD, status 0x01 and count
    // 0x03 combine to 0xABCD0103.
    ASSERT_EQ(sim::GetASPI32SupportInfo(), 0xABCD0103u);
    EXPECT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(cdifState.adapterCount, 3);
    // 3 adapters with 8 targets of 8 units each give 192 requests. Taking bits from above the low
    // byte into the count would change this number.
    EXPECT_EQ(static_cast<int>(GetDevTypeRequests().size()), 3 * 64);
    EXPECT_EQ(CDIF_GetDeviceCount(), 1);
    CDIF_Shutdown();
}

// Any status other than SS_COMP ends the start, with no fallback to the
// CD-ROM drive letter that is there, and nothing on standard output.
class BadSupportStatusTest : public CdifTest, public ::testing::WithParamInterface<BYTE> {};

TEST_P(BadSupportStatusTest, EndsTheStartWithoutFallback)
{
    char support[32];
    // For status 0xE8 this writes "support e8 1" and a newline, 13 characters, well within the
    // array.
    std::snprintf(support, sizeof(support), "support %02x 1\n", GetParam()); // one adapter, with a CD-ROM device
    ASSERT_EQ(sim::LoadFixture(std::string("drive d d.dev\n") + support + "device 0 0 0\n"), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CDIF_Init(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(CDIF_GetDeviceCount(), 0);
    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_ASPI);
    // The fixture reports one adapter, so a 0 here shows that the count was not taken over from a
    // reply with a bad status.
    EXPECT_EQ(cdifState.adapterCount, 0);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);
    EXPECT_EQ(sim::CountCalls("GetLogicalDriveStringsA"), 0) << "no pass-through fallback";
    EXPECT_EQ(sim::CountCalls("GetDriveTypeA"), 0);
    CDIF_Shutdown();
}

// 0x01 is missing on purpose: it is SS_COMP, the status that lets the start go on. 0x00 and 0xFF
// are the two ends of the byte.
INSTANTIATE_TEST_SUITE_P(SupportStatus, BadSupportStatusTest,
                         ::testing::Values(0x00, 0x02, 0x03, 0x04, 0x80, 0x81, 0x82, 0xE0, 0xE8, 0xFE, 0xFF),
                         [](const ::testing::TestParamInfo<BYTE>& info) {
                             char name[16];
                             std::snprintf(name, sizeof(name), "Status%02X", info.param);
                             return std::string(name);
                         });

// The adapter count is the whole low byte, whatever bits 16-31 hold: a CD-ROM
// device on the last adapter is found.
class AdapterCountTest : public CdifTest, public ::testing::WithParamInterface<int> {};

TEST_P(AdapterCountTest, IsBits0To7)
{
    const int adapters = GetParam();
    // The device sits on the highest adapter number, which is one less than the count. With 255
    // adapters the line reads "device 254 3 0", so a scan that stops early finds nothing.
    ASSERT_EQ(sim::LoadFixture("support 01 " + std::to_string(adapters) + "\nsupport_high_bits ffff\ndevice " +
                               std::to_string(adapters - 1) + " 3 0\n"),
              1);
    // With 255 adapters the value is 0xFFFF01FF: the high bits are all set, the status is 0x01 and
    // the low byte is full.
    ASSERT_EQ(sim::GetASPI32SupportInfo(), 0xFFFF0100u | static_cast<DWORD>(adapters));
    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(cdifState.adapterCount, adapters);
    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_ASPI);
    std::vector<sim::Call> asked = GetDevTypeRequests();
    ASSERT_EQ(asked.size(), 64u * static_cast<size_t>(adapters)) << "every address of every adapter";
    // The last request goes to the last adapter, so the scan runs upwards through the adapters and
    // does not stop short.
    EXPECT_EQ(sim::BlockAs<SRB_GDEVBlock>(asked.back()).SRB_HaId, adapters - 1);
    ASSERT_EQ(CDIF_GetDeviceCount(), 1);
    EXPECT_EQ(cdifState.deviceAddresses[0].hostAdapter, adapters - 1);
    EXPECT_EQ(cdifState.deviceAddresses[0].target, 3);
    CDIF_Shutdown();
}

// The values sit where a narrower reading of the byte would go wrong. 9 cut to three bits or 17
// cut to four bits would become 1, 128 read as a signed byte would be negative, and 255 is the
// largest count the byte can hold.
INSTANTIATE_TEST_SUITE_P(SupportInfo, AdapterCountTest, ::testing::Values(8, 9, 16, 17, 128, 255),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Adapters";
                         });

TEST_F(LifecycleTest, EntryPointsLookedUpByNameInTheLoadedLibrary)
{
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\n"), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    std::vector<sim::Call> loads = sim::CallsTo("LoadLibraryA");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].text, "WNASPI32.DLL");
    std::vector<sim::Call> procs = AspiLookups();
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[0].text, "GetASPI32SupportInfo");
    EXPECT_EQ(procs[1].text, "SendASPI32Command");
    EXPECT_EQ(AsHandle(procs[0].args[0]), static_cast<HANDLE>(sim::AspiModule()));
    // Both sides are cast to void pointers so that the addresses can be compared without the two
    // function types having to match.
    EXPECT_EQ(reinterpret_cast<void*>(cdifState.supportInfo), reinterpret_cast<void*>(&sim::GetASPI32SupportInfo));
    EXPECT_EQ(reinterpret_cast<void*>(cdifState.sendCommand), reinterpret_cast<void*>(&sim::SendASPI32Command));
    CDIF_Shutdown();
}

TEST_F(LifecycleTest, MissingSupportInfoAsksNoFurtherEntryPoint)
{
    ASSERT_EQ(sim::LoadFixture("exports SendASPI32Command\ndrive d d.dev\n"), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    // One lookup means that the search ends at the first missing entry point. SendASPI32Command is
    // exported here but not asked for, and the start succeeds through drive D: instead.
    EXPECT_EQ(AspiLookups().size(), 1u);
    EXPECT_EQ(sim::CountCalls("GetASPI32SupportInfo"), 0);
    EXPECT_EQ(cdifState.supportInfo, nullptr);
    CDIF_Shutdown();
}

TEST_F(LifecycleTest, ShutdownFreesTheLibraryOnceAndSetsNone)
{
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\n"), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    CDIF_Shutdown();
    std::vector<sim::Call> frees = sim::CallsTo("FreeLibrary");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(AsHandle(frees[0].args[0]), static_cast<HANDLE>(sim::AspiModule()));
    // This value marks that nothing is held any more, and it is why the second CDIF_Shutdown below
    // releases nothing.
    EXPECT_EQ(cdifState.library, CDIF_NO_LIBRARY);
    CDIF_Shutdown();
    EXPECT_EQ(sim::FreeLibraryCalls(), 1);
    EXPECT_EQ(cdifState.library, CDIF_NO_LIBRARY);
}

TEST_F(LifecycleTest, SecondInitFreesTheFirstLibraryBeforeLoadingAgain)
{
    ASSERT_EQ(sim::LoadFixture("device 0 0 0\n"), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(sim::FreeLibraryCalls(), 1);
    // Two loads less one release leave one outstanding. Without the release in the second
    // CDIF_Init the count would be 2, and the final shutdown could give back just one of them.
    EXPECT_EQ(sim::LibraryLoadCount(), 1);
    std::vector<std::string> seq = sim::CallSequence();
    std::vector<std::string> libraryCalls;
    // Copying with a filter keeps the order of the log, so the comparison below checks the
    // sequence as well as the number of calls.
    std::copy_if(seq.begin(), seq.end(), std::back_inserter(libraryCalls),
                 [](const std::string& s) { return s == "LoadLibraryA" || s == "FreeLibrary"; });
    EXPECT_EQ(libraryCalls, (std::vector<std::string>{"LoadLibraryA", "FreeLibrary", "LoadLibraryA"}));
    EXPECT_EQ(CDIF_GetDeviceCount(), 1);
    CDIF_Shutdown();
    EXPECT_EQ(sim::FreeLibraryCalls(), 2);
}

TEST_F(LifecycleTest, FailedInitKeepsTheLibraryUntilShutdown)
{
    ASSERT_EQ(sim::LoadFixture("support e8 0\n"), 1);
    // A result of 0 does not mean that nothing is held. The library was loaded before its status
    // was read, so a caller has to call CDIF_Shutdown after a failed start as well.
    ASSERT_EQ(CDIF_Init(), 0);
    EXPECT_EQ(sim::FreeLibraryCalls(), 0);
    EXPECT_EQ(cdifState.library, sim::AspiModule());
    CDIF_Shutdown();
    EXPECT_EQ(sim::FreeLibraryCalls(), 1);
}

TEST_F(LifecycleTest, ShutdownWithoutALoadedLibraryCallsNoFreeLibrary)
{
    // At process start (no library) ...
    CDIF_Shutdown();
    EXPECT_EQ(sim::FreeLibraryCalls(), 0);
    EXPECT_EQ(cdifState.library, CDIF_NO_LIBRARY);
    // ... and after a load that failed (null handle).
    ASSERT_EQ(sim::LoadFixture("drive d d.dev\n"), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    // The second half of the test means something only if the load really failed, hence an
    // assertion that stops here. The start itself succeeded through drive D:.
    ASSERT_EQ(cdifState.library, nullptr);
    CDIF_Shutdown();
    CDIF_Shutdown();
    EXPECT_EQ(sim::FreeLibraryCalls(), 0);
    EXPECT_EQ(sim::CountCalls("FreeLibrary"), 0);
}

// The record is filled by hand without CDIF_Init, so CDIF_Shutdown meets known non-zero values and
// no loaded library. What it leaves alone can then be told apart from what it clears.
TEST_F(LifecycleTest, ShutdownClearsItsFieldsAndKeepsTheRest)
{
    cdifState.transport = CDIF_TRANSPORT_PASSTHROUGH;
    cdifState.adapterCount = 3;
    cdifState.deviceCount = 2;
    for (int i = 0; i < CDIF_MAX_DEVICES; i++) {
        cdifState.driveLetters[i] = 'C' + i;
        // The three parts of an address differ from each other and from entry to entry, so a
        // cleared or exchanged part shows. Entry 0 becomes {0, 1, 2}.
        cdifState.deviceAddresses[i] = {i, i + 1, i + 2};
    }
    CdifSupportInfoProc supportInfo = &sim::GetASPI32SupportInfo;
    CdifSendCommandProc sendCommand = &sim::SendASPI32Command;
    cdifState.supportInfo = supportInfo;
    cdifState.sendCommand = sendCommand;
    cdifState.selectedIndex = 1;
    cdifState.firstTrack = 3;
    cdifState.lastTrack = 5;
    cdifState.tracks[3] = {1234, 1};

    CDIF_Shutdown();

    EXPECT_EQ(cdifState.transport, CDIF_TRANSPORT_ASPI);
    EXPECT_EQ(cdifState.adapterCount, 0);
    // The count is what takes the devices out of use. The ASPI addresses checked below keep their
    // old values but can no longer be selected, because an index has to be below the count.
    EXPECT_EQ(cdifState.deviceCount, 0);
    for (int i = 0; i < CDIF_MAX_DEVICES; i++) {
        EXPECT_EQ(cdifState.driveLetters[i], 0) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].hostAdapter, i) << i;
        EXPECT_EQ(cdifState.deviceAddresses[i].lun, i + 2) << i;
    }
    EXPECT_EQ(cdifState.supportInfo, supportInfo);
    EXPECT_EQ(cdifState.sendCommand, sendCommand);
    EXPECT_EQ(cdifState.selectedIndex, 1);
    EXPECT_EQ(CDIF_GetFirstTrack(), 3);
    EXPECT_EQ(cdifState.lastTrack, 5);
    EXPECT_EQ(cdifState.tracks[3].lba, 1234);
    EXPECT_EQ(cdifState.tracks[3].audio, 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 5);
}

TEST_F(LifecycleTest, SecondInitRebuildsTheDriveLettersFromEntryZero)
{
    ASSERT_EQ(sim::LoadFixture("drive d d.dev\ndrive f f.dev\n"), 1);
    ASSERT_EQ(CDIF_Init(), 1);
    ASSERT_EQ(CDIF_GetDeviceCount(), 2);
    // Changes the drive behind the first list without loading a new fixture. The first start
    // stored D and F; the second sees D: as a fixed disk and stores F alone, which moves from
    // entry 1 to entry 0.
    sim::FindDrive('D')->driveType = DRIVE_FIXED;
    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(CDIF_GetDeviceCount(), 1);
    EXPECT_EQ(cdifState.driveLetters[0], 'F');
    EXPECT_EQ(cdifState.driveLetters[1], 0) << "the second entry of the first list is cleared";
    CDIF_Shutdown();
}

TEST_F(LifecycleTest, BeforeInitAndAfterShutdownThereIsNoDevice)
{
    cdifState.lastTrack = 2;
    // Marks the track table before anything runs. The same value is checked at the end, after
    // refused selections, a start and a shutdown, so a table of contents read in between would
    // show.
    cdifState.tracks[1] = {77, 1};
    EXPECT_EQ(CDIF_GetDeviceCount(), 0);
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    EXPECT_EQ(CDIF_SelectDevice(-1), 0);
    EXPECT_TRUE(sim::Calls().empty()) << "nothing is sent before CDIF_Init";

    sim::LoadFixture("device 0 0 0\n" + kTwoTrackDisc);
    ASSERT_EQ(CDIF_Init(), 1);
    CDIF_Shutdown();
    // The start and the shutdown have filled the log by now, so the check compares its length
    // before and after the refused calls instead of expecting it to be empty.
    size_t callsBefore = sim::Calls().size();
    EXPECT_EQ(CDIF_GetDeviceCount(), 0);
    EXPECT_EQ(CDIF_SelectDevice(0), 0);
    EXPECT_EQ(sim::Calls().size(), callsBefore);
    EXPECT_EQ(cdifState.tracks[1].lba, 77);
}

struct GuardCase {
    const char* name;
    bool passThrough;
};

void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.name;
}

class SelectGuardTest : public CdifTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(SelectGuardTest, OutOfRangeSendsNothingAndChangesNothing)
{
    if (GetParam().passThrough) {
        ASSERT_EQ(sim::LoadFixture("drive d d.dev\ndrive e e.dev\n"), 1);
    } else {
        ASSERT_EQ(sim::LoadFixture("device 0 0 0\ndevice 0 1 0\n"), 1);
    }
    ASSERT_EQ(CDIF_Init(), 1);
    ASSERT_EQ(CDIF_GetDeviceCount(), 2);
    // With two devices the valid indexes are 0 and 1. Starting from 1 and a filled track table, a
    // refused call that reset the index or the tracks would be seen in the snapshot comparison.
    cdifState.selectedIndex = 1;
    cdifState.lastTrack = 1;
    cdifState.tracks[1] = {150, 1};
    cdifState.tracks[2] = {9000, 0};
    StateSnapshot before = SnapshotState();
    size_t callsBefore = sim::Calls().size();

    // 2 is the first index past the end and -1 the first below the start. The last two values are
    // the largest and the smallest int, where arithmetic on the index before the check could
    // overflow.
    for (int index : {-1, 2, 3, -1000, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
        EXPECT_EQ(CDIF_SelectDevice(index), 0) << index;
    }
    EXPECT_EQ(sim::Calls().size(), callsBefore) << "no command is sent";
    EXPECT_TRUE(SameState(before)) << "nothing changes";
    CDIF_Shutdown();
}

INSTANTIATE_TEST_SUITE_P(BothTransports, SelectGuardTest,
                         ::testing::Values(GuardCase{"Aspi", false}, GuardCase{"PassThrough", true}),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

TEST_F(LifecycleTest, SelectStoresTheIndexEvenWhenTheReadFails)
{
    // Disc lines belong to the device line before them, so the order of the string matters: device
    // 0 gets the two-track disc and device 1 has none.
    sim::LoadFixture("device 0 0 0\n" + kTwoTrackDisc + "device 0 1 0\nno_disc\n");
    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(CDIF_SelectDevice(0), 1);
    EXPECT_EQ(cdifState.selectedIndex, 0);
    EXPECT_EQ(CDIF_SelectDevice(1), 0);
    // The index is stored before the read, so a result of 0 does not mean that the former device
    // is still selected. The index now names device 1, while the tracks kept in the record are
    // those of device 0.
    EXPECT_EQ(cdifState.selectedIndex, 1);
    EXPECT_EQ(CDIF_GetLastTrack(), 2) << "the failed read keeps the previous TOC";
    CDIF_Shutdown();
    EXPECT_EQ(cdifState.selectedIndex, 1) << "CDIF_Shutdown does not reset the selected index";
}

TEST_F(LifecycleTest, SelectReadsTheSelectedDevice)
{
    // The disc belongs to the second device and the first has none. Selecting index 1 therefore
    // succeeds only if the address of entry 1 is used, adapter 0, target 5 and unit 3.
    sim::LoadFixture("device 0 2 0\ndevice 0 5 3\n" + kTwoTrackDisc);
    ASSERT_EQ(CDIF_Init(), 1);
    EXPECT_EQ(CDIF_SelectDevice(1), 1);
    std::vector<sim::Call> exec = ExecRequests();
    ASSERT_EQ(exec.size(), 1u);
    SRB_ExecSCSICmd srb = sim::BlockAs<SRB_ExecSCSICmd>(exec[0]);
    EXPECT_EQ(srb.SRB_HaId, 0);
    EXPECT_EQ(srb.SRB_Target, 5);
    EXPECT_EQ(srb.SRB_Lun, 3);
    CDIF_Shutdown();
}

// CDIF_ExecCommand: every transport value other than ASPI is pass-through,
// and on that transport the ASPI address plays no part.
TEST_F(LifecycleTest, ExecCommandHandsOverByTransport)
{
    sim::LoadFixture("drive e e.dev\n" + kTwoTrackDisc + "device 0 0 0\n" + kTwoTrackDisc);
    // CDIF_Init is not called here, so the fields that the two transports need are set by hand:
    // the ASPI entry point for one, the letter and the count for the other.
    cdifState.sendCommand = &sim::SendASPI32Command;
    cdifState.driveLetters[0] = 'E';
    cdifState.deviceCount = 1;

    unsigned char buffer[1024];
    // A READ TOC command. Bytes 7 and 8 hold the allocation length with the high byte first: 0x04
    // and 0x00 make 1024, the size of the buffer.
    const BYTE cdb[12] = {0x43, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0};
    DWORD received = 0;
    for (int transport : {1, 2, -1}) {
        cdifState.transport = static_cast<CdifTransport>(transport);
        // No device in the fixture has the address 9, 9, 9, so a success shows that the address
        // was not used.
        EXPECT_EQ(CDIF_ExecCommand(buffer, sizeof(buffer), 9, 9, 9, cdb, 12, &received), 1) << transport;
    }
    EXPECT_EQ(sim::CountCalls("DeviceIoControl"), 3);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 0);

    cdifState.transport = CDIF_TRANSPORT_ASPI;
    EXPECT_EQ(CDIF_ExecCommand(buffer, sizeof(buffer), 0, 0, 0, cdb, 12, &received), 1);
    EXPECT_EQ(sim::CountCalls("SendASPI32Command"), 1);
    // Still the three requests of the loop above: the ASPI command did not go through the drive
    // letter as well.
    EXPECT_EQ(sim::CountCalls("DeviceIoControl"), 3);
}

// Both transports carry a command block of up to 16 bytes, all of it, and
// refuse a longer one without sending anything.
struct CdbLengthCase {
    const char* name;
    bool passThrough;
    // Unsigned, so the all-ones value is the largest possible length and not -1.
    DWORD length;
    bool sent;
};

void PrintTo(const CdbLengthCase& c, std::ostream* os)
{
    *os << c.name;
}

class CdbLengthTest : public CdifTest, public ::testing::WithParamInterface<CdbLengthCase> {};

TEST_P(CdbLengthTest, SixteenBytesAtMost)
{
    const CdbLengthCase& c = GetParam();
    sim::LoadFixture(std::string(c.passThrough ? "drive d d.dev\n" : "device 0 0 0\n") +
                     "name VENDOR  PRODUCT         1.00\n");
    ASSERT_EQ(CDIF_Init(), 1);
    size_t callsBefore = sim::Calls().size();

    // The array covers lengths 16 and 17. The refused lengths 256 and 0xFFFFFFFF reach far past
    // its end, so the length has to be judged before the block is copied.
    BYTE cdb[32];
    for (size_t i = 0; i < sizeof(cdb); i++) {
        // Each byte gets its own value, up to 0x4F at index 15, so a byte that is dropped, moved
        // or cut off shows in the comparison.
        cdb[i] = static_cast<BYTE>(0x40 + i);
    }
    // 0x12 is the INQUIRY command, which the simulated drive can answer from the name line of the
    // fixture. The request asks for 36 bytes, the length of the standard reply.
    cdb[0] = 0x12;
    unsigned char buffer[64];
    DWORD received = 0;
    // The two transports are called directly, not through CDIF_ExecCommand, so each has to enforce
    // the limit itself.
    int result = c.passThrough ? CDIF_ExecCommandPassThrough(buffer, 36, cdb, c.length, &received)
                               : CDIF_ExecCommandAspi(buffer, 36, 0, 0, 0, cdb, c.length, &received);
    EXPECT_EQ(result, c.sent ? 1 : 0);
    std::vector<sim::Call> sent = c.passThrough ? sim::CallsTo("DeviceIoControl") : ExecRequests();
    if (c.sent) {
        ASSERT_EQ(sent.size(), 1u);
        // The end of the expected block is computed from the length, which is within the array for
        // the accepted rows. The refused rows take the other branch and never form that pointer.
        EXPECT_EQ(Hex(sent[0].cdb), Hex(sim::Bytes(cdb, cdb + c.length))) << "the whole block";
    } else {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(sim::Calls().size(), callsBefore) << "not even an event or a device is opened";
    }
    CDIF_Shutdown();
}

// 16 and 17 stand on either side of the limit for both transports. The all-ones length would wrap
// round to a small number if something were added to it before the comparison.
INSTANTIATE_TEST_SUITE_P(BothTransports, CdbLengthTest,
                         ::testing::Values(CdbLengthCase{"Aspi16Sent", false, 16, true},
                                           CdbLengthCase{"Aspi17Refused", false, 17, false},
                                           CdbLengthCase{"Aspi256Refused", false, 256, false},
                                           CdbLengthCase{"AspiAllOnesRefused", false, 0xFFFFFFFFu, false},
                                           CdbLengthCase{"PassThrough16Sent", true, 16, true},
                                           CdbLengthCase{"PassThrough17Refused", true, 17, false},
                                           CdbLengthCase{"PassThrough256Refused", true, 256, false},
                                           CdbLengthCase{"PassThroughAllOnesRefused", true, 0xFFFFFFFFu, false}),
                         [](const ::testing::TestParamInfo<CdbLengthCase>& info) { return info.param.name; });

} // namespace
