// The KERNEL32 beliefs: what the CD interface and the simulated machine take
// the drive list, drive types, volume devices, events and Sleep to do.
#include "win32_beliefs.h"

#include "interfaces/aspi.h"
#include "interfaces/scsi.h"

#include <cstring>

#define LINE_SIZE 512
// Room for all 26 roots and the closing zero, with more to spare.
#define LIST_ROOM 256
#define ROOT_SIZE 4
// "\\.\X:" and its zero.
#define DEVICE_PATH_SIZE 8
// Fills what a call must leave alone, so that a write shows.
#define PATTERN 0x5A
#define COUNT_PATTERN 0xA5A5A5A5u
#define WAIT_TIMEOUT_RESULT 0x102u
#define NO_LETTER 0

static BeliefSink beliefSink;
static BeliefClock beliefClock;
static int beliefCount;
static int beliefFailures;

void Beliefs_Start(BeliefSink sink, BeliefClock clock)
{
    beliefSink = sink;
    beliefClock = clock;
    beliefCount = 0;
    beliefFailures = 0;
}

int Beliefs_Failures(void)
{
    return beliefFailures;
}

int Beliefs_Count(void)
{
    return beliefCount;
}

static void Report(int holds, const char* text, const char* detail)
{
    char line[LINE_SIZE];
    beliefCount++;
    if (!holds) {
        beliefFailures++;
    }
    wsprintfA(line, "%s %d - %s%s", holds ? "ok" : "not ok", beliefCount, text, holds ? "" : detail);
    beliefSink(holds, line);
}

void Belief(int holds, const char* text)
{
    Report(holds, text, "");
}

void BeliefEqual(const char* text, DWORD got, DWORD expected)
{
    char detail[64];
    wsprintfA(detail, ": got 0x%lx, expected 0x%lx", static_cast<unsigned long>(got),
              static_cast<unsigned long>(expected));
    Report(got == expected, text, detail);
}

static int AllPattern(const char* bytes, DWORD length)
{
    for (DWORD i = 0; i < length; i++) {
        if (static_cast<unsigned char>(bytes[i]) != PATTERN) {
            return 0;
        }
    }
    return 1;
}

// The machine's drive list, read with ample room into a patterned buffer.
static char driveList[LIST_ROOM];
static DWORD driveListLength;

static void ReadDriveList(void)
{
    memset(driveList, PATTERN, sizeof(driveList));
    driveListLength = GetLogicalDriveStringsA(sizeof(driveList), driveList);
}

static int ListedRoots(void)
{
    return static_cast<int>(driveListLength / ROOT_SIZE);
}

static char* Root(int index)
{
    return &driveList[static_cast<size_t>(index) * ROOT_SIZE];
}

static int IsListed(char letter)
{
    for (int i = 0; i < ListedRoots(); i++) {
        if (Root(i)[0] == letter) {
            return 1;
        }
    }
    return 0;
}

// A letter with no drive, from Z down; every letter may be taken.
static char LetterWithoutDrive(void)
{
    for (char letter = 'Z'; letter >= 'A'; letter--) {
        if (!IsListed(letter)) {
            return letter;
        }
    }
    return NO_LETTER;
}

void Beliefs_DriveList(void)
{
    ReadDriveList();
    DWORD length = driveListLength;
    Belief(length > 0 && length % ROOT_SIZE == 0 && length + 1 < sizeof(driveList),
           "GetLogicalDriveStringsA with room returns 4 bytes a root, the closing zero not counted");
    if (length == 0 || length + 1 >= sizeof(driveList)) {
        return; // no list to compare the other calls with
    }
    Belief(driveList[length] == 0 && static_cast<unsigned char>(driveList[length + 1]) == PATTERN,
           "GetLogicalDriveStringsA ends the list with one zero byte and writes nothing after it");
    int wellFormed = 1;
    for (int i = 0; i < ListedRoots(); i++) {
        const char* root = Root(i);
        int letter = root[0] >= 'A' && root[0] <= 'Z';
        int ascending = i == 0 || root[0] > root[-ROOT_SIZE];
        wellFormed = wellFormed && letter && ascending && root[1] == ':' && root[2] == '\\' && root[3] == 0;
    }
    Belief(wellFormed, "GetLogicalDriveStringsA lists roots \"X:\\\", upper case, in letter order");

    BeliefEqual("GetLogicalDriveStringsA(0, NULL) returns the room the list needs, its closing zero counted",
                GetLogicalDriveStringsA(0, nullptr), length + 1);

    char small[LIST_ROOM];
    memset(small, PATTERN, sizeof(small));
    BeliefEqual("GetLogicalDriveStringsA on a buffer one byte short returns the room needed",
                GetLogicalDriveStringsA(length, small), length + 1);
    Belief(AllPattern(small, sizeof(small)), "GetLogicalDriveStringsA on a buffer one byte short writes nothing");

    char exact[LIST_ROOM];
    memset(exact, PATTERN, sizeof(exact));
    BeliefEqual("GetLogicalDriveStringsA on a buffer of just the room needed returns the length",
                GetLogicalDriveStringsA(length + 1, exact), length);
    Belief(memcmp(exact, driveList, length + 1) == 0 && AllPattern(exact + length + 1, sizeof(exact) - length - 1),
           "GetLogicalDriveStringsA on a buffer of just the room needed fills it with the list");
}

void Beliefs_DriveType(void)
{
    ReadDriveList();
    int typed = ListedRoots() > 0;
    for (int i = 0; i < ListedRoots(); i++) {
        UINT type = GetDriveTypeA(Root(i));
        typed = typed && type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
    }
    Belief(typed, "GetDriveTypeA on every listed root gives a drive type");

    char root[ROOT_SIZE] = {driveList[0], ':', '\\', 0};
    UINT listedType = GetDriveTypeA(root);
    root[2] = 0;
    BeliefEqual("GetDriveTypeA on a root without its backslash, \"X:\", gives its type", GetDriveTypeA(root),
                listedType);
    root[0] = static_cast<char>(root[0] - 'A' + 'a');
    root[2] = '\\';
    BeliefEqual("GetDriveTypeA on a root in lower case gives its type", GetDriveTypeA(root), listedType);

    char missing[ROOT_SIZE] = {LetterWithoutDrive(), ':', '\\', 0};
    Belief(missing[0] != NO_LETTER, "some letter has no drive");
    BeliefEqual("GetDriveTypeA on the root of a letter without a drive gives DRIVE_NO_ROOT_DIR",
                GetDriveTypeA(missing), DRIVE_NO_ROOT_DIR);
}

// The pass-through request as the CD interface sends it, on a handle that
// is no volume device: a READ TOC record with a patterned data buffer.
static void PassThroughOn(HANDLE handle, const char* failsText, const char* untouchedText)
{
    unsigned char data[64];
    memset(data, PATTERN, sizeof(data));
    SCSI_PASS_THROUGH_DIRECT record;
    memset(&record, 0, sizeof(record));
    record.Length = sizeof(record);
    record.CdbLength = 10;
    record.DataIn = SCSI_IOCTL_DATA_IN;
    record.DataTransferLength = sizeof(data);
    record.TimeOutValue = 10;
    record.DataBuffer = data;
    record.Cdb[0] = 0x43;
    record.Cdb[8] = sizeof(data);
    // Byte for byte, padding and all.
    unsigned char sent[sizeof(record)];
    memcpy(sent, &record, sizeof(record));
    DWORD returned = COUNT_PATTERN;
    BOOL result = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &record, sizeof(record), &record,
                                  sizeof(record), &returned, nullptr);
    BeliefEqual(failsText, static_cast<DWORD>(result), FALSE);
    Belief(memcmp(reinterpret_cast<const unsigned char*>(&record), sent, sizeof(record)) == 0 &&
               AllPattern(reinterpret_cast<const char*>(data), sizeof(data)) && returned == COUNT_PATTERN,
           untouchedText);
}

// Opens a volume device as the pass-through transport does.
static HANDLE OpenVolume(char letter)
{
    char path[DEVICE_PATH_SIZE];
    wsprintfA(path, "\\\\.\\%c:", letter);
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

static void CloseVolume(HANDLE volume)
{
    if (volume != INVALID_HANDLE_VALUE) {
        CloseHandle(volume);
    }
}

void Beliefs_VolumeDevice(void)
{
    ReadDriveList();
    HANDLE volume = OpenVolume(LetterWithoutDrive());
    Belief(volume == INVALID_HANDLE_VALUE,
           "CreateFileA on the volume \\\\.\\X: of a letter without a drive gives INVALID_HANDLE_VALUE");
    CloseVolume(volume);

    // Whether a listed volume opens depends on the user's rights (Wine's root
    // may, a Windows user may not); its letter's case plays no part.
    HANDLE upper = OpenVolume(driveList[0]);
    HANDLE lower = OpenVolume(static_cast<char>(driveList[0] - 'A' + 'a'));
    Belief((upper == INVALID_HANDLE_VALUE) == (lower == INVALID_HANDLE_VALUE),
           "CreateFileA on a listed volume in lower case opens as in upper case, or fails alike");
    CloseVolume(upper);
    CloseVolume(lower);

    PassThroughOn(INVALID_HANDLE_VALUE, "DeviceIoControl on INVALID_HANDLE_VALUE fails",
                  "DeviceIoControl on INVALID_HANDLE_VALUE leaves the record, the data and the count alone");
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PassThroughOn(event, "DeviceIoControl on an event fails",
                  "DeviceIoControl on an event leaves the record, the data and the count alone");
    CloseHandle(event);
    PassThroughOn(event, "DeviceIoControl on a closed handle fails",
                  "DeviceIoControl on a closed handle leaves the record, the data and the count alone");
}

void Beliefs_Events(void)
{
    // As the ASPI transport makes its completion event: manual reset, not signalled.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Belief(event != nullptr && event != INVALID_HANDLE_VALUE, "CreateEventA gives an event handle");
    BeliefEqual("WaitForSingleObject with a time-out of 0 on an event not signalled gives WAIT_TIMEOUT",
                WaitForSingleObject(event, 0), WAIT_TIMEOUT_RESULT);
    BeliefEqual("WaitForSingleObject with a time-out of 20 ms on an event not signalled gives WAIT_TIMEOUT",
                WaitForSingleObject(event, 20), WAIT_TIMEOUT_RESULT);
    BeliefEqual("CloseHandle on an event gives TRUE", static_cast<DWORD>(CloseHandle(event)), TRUE);
    BeliefEqual("CloseHandle on a closed handle gives FALSE", static_cast<DWORD>(CloseHandle(event)), FALSE);
    BeliefEqual("WaitForSingleObject on a closed handle gives WAIT_FAILED", WaitForSingleObject(event, 0),
                WAIT_FAILED);
    BeliefEqual("WaitForSingleObject on NULL, what a failed CreateEventA gives, gives WAIT_FAILED",
                WaitForSingleObject(nullptr, 0), WAIT_FAILED);

    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    DWORD first = WaitForSingleObject(manual, 0);
    DWORD second = WaitForSingleObject(manual, 0);
    DWORD third = WaitForSingleObject(manual, INFINITE);
    BeliefEqual("a manual-reset event created signalled ends a wait of 0", first, WAIT_OBJECT_0);
    Belief(second == WAIT_OBJECT_0 && third == WAIT_OBJECT_0,
           "a manual-reset event stays signalled through the waits it ends");
    CloseHandle(manual);

    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    BeliefEqual("an auto-reset event created signalled ends a wait of 0", WaitForSingleObject(automatic, 0),
                WAIT_OBJECT_0);
    BeliefEqual("an auto-reset event is reset by the wait it ends", WaitForSingleObject(automatic, 0),
                WAIT_TIMEOUT_RESULT);
    CloseHandle(automatic);
}

// GetTickCount moves in steps of up to 16 ms, so a time measured with it
// may show up to one step less than passed.
#define CLOCK_STEP_MS 16
#define SLEEP_MS 50
// Sleep(0) only gives up the rest of the time slice; far less than this.
#define AT_ONCE_MS 1000

void Beliefs_Sleep(void)
{
    DWORD start = beliefClock();
    Sleep(0);
    DWORD zero = beliefClock() - start;
    Belief(zero < AT_ONCE_MS, "Sleep(0) returns at once");

    start = beliefClock();
    Sleep(SLEEP_MS);
    DWORD slept = beliefClock() - start;
    Belief(slept + CLOCK_STEP_MS >= SLEEP_MS, "Sleep(50) lets at least 50 ms pass");
}

// How long a library that answers SS_PENDING after all is given.
#define PENDING_POLLS 100
#define PENDING_POLL_MS 20

// One request of the given kind for a host adapter that is not there, the
// block's SRB_Status and the data buffer patterned so that a write shows.
static void AskAdapterNotThere(aspi::SendCommandEntry send, int command, BYTE adapter, const char* what)
{
    // The standard INQUIRY data, as the program's ASPI road asks for it.
    unsigned char data[scsi::kInquiryStandardLength];
    memset(data, PATTERN, sizeof(data));
    // The largest of the blocks; the library reads the fields of its command.
    static_assert(sizeof(aspi::ExecRequest) >= sizeof(aspi::AdapterInquiry) &&
                      sizeof(aspi::ExecRequest) >= sizeof(aspi::DeviceTypeRequest),
                  "the exec block holds every other block");
    aspi::ExecRequest srb;
    memset(&srb, 0, sizeof(srb));
    srb.header.command = static_cast<uint8_t>(command);
    srb.header.status = PATTERN;
    srb.header.adapter = adapter;
    if (command == aspi::kCmdExecScsi) {
        srb.header.flags = aspi::kFlagDataIn;
        srb.bufferLength = sizeof(data);
        srb.buffer = data;
        srb.senseLength = aspi::kSenseLength;
        srb.cdbLength = scsi::kInquiryCdbLength;
        srb.cdb[0] = scsi::kOpInquiry;
        srb.cdb[scsi::kInquiryAllocationLengthByte] = sizeof(data);
    }
    unsigned char sent[sizeof(srb)];
    memcpy(sent, &srb, sizeof(srb));
    DWORD result = send(&srb);
    // A library that takes the request after all still owns the block until it posts a status.
    for (int i = 0; result == aspi::kStatusPending && i < PENDING_POLLS &&
                    *static_cast<volatile BYTE*>(&srb.header.status) == aspi::kStatusPending;
         i++) {
        Sleep(PENDING_POLL_MS);
    }
    char text[LINE_SIZE];
    wsprintfA(text, "SendASPI32Command for %s of an adapter that is not there returns SS_INVALID_SRB", what);
    BeliefEqual(text, result, aspi::kStatusInvalidRequest);
    wsprintfA(text, "SendASPI32Command for %s of an adapter that is not there leaves SRB_Status as the caller put it",
              what);
    BeliefEqual(text, srb.header.status, PATTERN);
    wsprintfA(text, "SendASPI32Command for %s of an adapter that is not there writes nothing into the block or the buffer",
              what);
    Belief(memcmp(&srb, sent, sizeof(srb)) == 0 && AllPattern(reinterpret_cast<const char*>(data), sizeof(data)), text);
}

void Beliefs_Aspi(void)
{
    HMODULE library = LoadLibraryA("WNASPI32.DLL");
    if (library == nullptr) {
        Belief(1, "WNASPI32.DLL does not load here: no ASPI checks # SKIP");
        return;
    }
    aspi::SupportInfoEntry info = reinterpret_cast<aspi::SupportInfoEntry>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetASPI32SupportInfo")));
    aspi::SendCommandEntry send = reinterpret_cast<aspi::SendCommandEntry>(
        reinterpret_cast<void*>(GetProcAddress(library, "SendASPI32Command")));
    Belief(info != nullptr && send != nullptr, "WNASPI32.DLL exports GetASPI32SupportInfo and SendASPI32Command");
    if (info != nullptr && send != nullptr) {
        DWORD support = info();
        DWORD adapters = static_cast<DWORD>(aspi::SupportAdapters(support));
        if (adapters == 0) {
            BeliefEqual("GetASPI32SupportInfo with no SCSI adapter returns SS_NO_ADAPTERS and nothing else", support,
                        aspi::SupportInfo(0, aspi::kStatusNoAdapters, 0));
        }
        // The first adapter number past the last: adapter 0 when there is none.
        BYTE adapter = static_cast<BYTE>(adapters);
        AskAdapterNotThere(send, aspi::kCmdAdapterInquiry, adapter, "a host adapter inquiry");
        AskAdapterNotThere(send, aspi::kCmdGetDeviceType, adapter, "a GET DEVICE TYPE");
        AskAdapterNotThere(send, aspi::kCmdExecScsi, adapter, "an EXEC of INQUIRY");
    }
    FreeLibrary(library);
}
