// A stand-in WNASPI32.DLL for the end-to-end tests: it answers the two ASPI
// entry points from a fixture file instead of real SCSI adapters, and logs
// every call so that a test can see what the program asked for.
//
// Environment:
//   OMBRIX_ASPI_FIXTURE  the fixture file (a Windows path, or relative to the
//                        current directory); the format is in e2e/README.md
//   OMBRIX_ASPI_LOG      the log file; one line is appended per event
//
// Built three times from this file: with both entry points, without
// SendASPI32Command (FAKE_ASPI_WITHOUT_SEND) and without GetASPI32SupportInfo
// (FAKE_ASPI_WITHOUT_INFO), each with its own .def.
#include "aspi32.h"
#include "sim_drive.h"
#include "sim_fixture.h"
#include "sim_surface.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Loads the fixture on the first entry-point call and answers requests from that one shared copy.
// A command block is dispatched by its first byte: device type queries are answered at once, SCSI
// commands go to the simulated drive at the block's address, other codes are refused. A SCSI
// answer is worked out in full on the calling thread; only its delivery may be put off, to a
// worker thread that sleeps for the drive's delay first. Either way FinishCommand hands the block
// back to the caller. DllMain sets up the log's lock and path before the first line is logged.
#define MAX_FIXTURE_BYTES (256 * 1024)

static SimFixture fixture;
// Set before the load is tried, so a failed load is logged once and not repeated; later calls then
// work with the fixture as SimFixture_Reset left it.
static int fixtureLoaded;

// Empty means that logging is off.
static char logPath[MAX_PATH];
static CRITICAL_SECTION logLock;

// Completion threads log too, so the lock keeps the open, write and close of one line together.
// The file is closed after each line, which leaves it complete up to the last event while the
// program still runs.
static void LogLine(const char* format, ...)
{
    if (logPath[0] == 0) {
        return;
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof(line) - 2, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    // vsnprintf returns the length the text would have had, not what it stored. With 1024 bytes it
    // stores at most 1021 characters; a text of 3000 is cut to 1021, the newline goes to index
    // 1021 and the zero to 1022.
    if (length > static_cast<int>(sizeof(line)) - 3) {
        length = static_cast<int>(sizeof(line)) - 3;
    }
    line[length++] = '\n';
    line[length] = 0;
    EnterCriticalSection(&logLock);
    HANDLE file = CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
        CloseHandle(file);
    }
    LeaveCriticalSection(&logLock);
}

static void LoadFixture(void)
{
    if (fixtureLoaded) {
        return;
    }
    fixtureLoaded = 1;
    SimFixture_Reset(&fixture);
    char path[MAX_PATH];
    DWORD pathLength = GetEnvironmentVariableA("OMBRIX_ASPI_FIXTURE", path, sizeof(path));
    // The call returns 0 for an unset variable and the size needed for one that does not fit, so a
    // path too long for the buffer is reported as not set.
    if (pathLength == 0 || pathLength >= sizeof(path)) {
        LogLine("FixtureError line=0 OMBRIX_ASPI_FIXTURE is not set ''");
        return;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LogLine("FixtureError line=0 cannot open '%s' error=%lu", path, GetLastError());
        return;
    }
    // Static because 256 KB is a large share of a thread's stack. The text gets no terminating
    // zero; the parser is given its size instead.
    static char text[MAX_FIXTURE_BYTES];
    DWORD size = 0;
    BOOL read = ReadFile(file, text, MAX_FIXTURE_BYTES, &size, nullptr);
    CloseHandle(file);
    if (!read) {
        LogLine("FixtureError line=0 cannot read '%s'", path);
        return;
    }
    SimFixture_Parse(&fixture, text, size);
    // Bounded by the array as well as the count, so a count above SIMFIXTURE_MAX_ERRORS cannot
    // lead past the stored errors.
    for (int i = 0; i < fixture.errorCount && i < SIMFIXTURE_MAX_ERRORS; i++) {
        const SimFixtureError& error = fixture.errors[i];
        LogLine("FixtureError line=%d %s '%s'", error.line, error.what, error.token);
    }
    LogLine("Fixture path=%s support=%02x adapters=%d devices=%d errors=%d", path, fixture.supportStatus,
            fixture.adapterCount, fixture.deviceCount, fixture.errorCount);
}

#ifndef FAKE_ASPI_WITHOUT_SEND

// Writes two digits per byte and stops while there is still room for the zero: with outSize 40 at
// most 19 bytes fit, as 38 digits. The 16 bytes of a longest command block take 33 characters with
// the zero.
static void HexText(const BYTE* bytes, int count, char* out, int outSize)
{
    static const char digits[] = "0123456789abcdef";
    int at = 0;
    for (int i = 0; i < count && at + 2 < outSize; i++) {
        out[at++] = digits[bytes[i] >> 4];
        out[at++] = digits[bytes[i] & 15];
    }
    out[at] = 0;
}

// ---- command execution ----

struct PendingCompletion {
    // The caller's own block, not a copy: it has to stay in place until the final status is
    // stored.
    SRB_ExecSCSICmd* srb;
    // A copy, since the original is a local of ExecScsiCommand, which returns before the thread
    // delivers it.
    SimAnswer answer;
    int aspiStatus;
    DWORD delayMs;
    HMODULE self;
};

// Called before FinishCommand, because the block is still ours only until the final status is
// stored; after that the caller may reuse or release it.
static void LogCompletion(const SRB_ExecSCSICmd* srb, const SimAnswer* answer, int aspiStatus)
{
    LogLine("Complete cmd=%02x ha=%u target=%u lun=%u opcode=%02x status=%02x targstat=%02x sense=%d bytes=%d "
            "event=%d",
            srb->SRB_Cmd, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, srb->CDBByte[0], aspiStatus, answer->status,
            answer->senseLength, answer->length, (srb->SRB_Flags & SRB_EVENT_NOTIFY) != 0);
}

// The data, the sense and the target status, then the final status, then
// the event: the caller may look at the block as soon as the status has
// left SS_PENDING.
static void FinishCommand(SRB_ExecSCSICmd* srb, const SimAnswer* answer, int aspiStatus)
{
    const int area = static_cast<int>(sizeof(srb->SenseArea));
    // The smaller of what the caller asked for and what the block holds, so the sense data cannot
    // run past SenseArea.
    int senseRoom = srb->SRB_SenseLen < area ? srb->SRB_SenseLen : area;
    SimAspi_Complete(answer, aspiStatus, srb->SRB_BufPointer, srb->SenseArea, senseRoom, &srb->SRB_TargStat,
                     &srb->SRB_Status);
    // With SRB_EVENT_NOTIFY set, SRB_PostProc carries an event handle. Without the flag the caller
    // has to watch the status byte.
    if ((srb->SRB_Flags & SRB_EVENT_NOTIFY) != 0 && srb->SRB_PostProc != nullptr) {
        SetEvent(static_cast<HANDLE>(srb->SRB_PostProc));
    }
}

static DWORD WINAPI CompletionThread(LPVOID parameter)
{
    PendingCompletion* job = static_cast<PendingCompletion*>(parameter);
    Sleep(job->delayMs);
    LogCompletion(job->srb, &job->answer, job->aspiStatus);
    FinishCommand(job->srb, &job->answer, job->aspiStatus);
    // Taken out first, as the job is freed before the module reference is given up.
    HMODULE self = job->self;
    HeapFree(GetProcessHeap(), 0, job);
    // The thread holds its own reference, so the library cannot go while it runs.
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

static DWORD ExecScsiCommand(SRB_ExecSCSICmd* srb)
{
    char cdb[40];
    // CDBByte is read for at most 16 bytes, whatever length the caller states.
    int cdbLength = srb->SRB_CDBLen <= 16 ? srb->SRB_CDBLen : 16;
    HexText(srb->CDBByte, cdbLength, cdb, sizeof(cdb));

    int addressStatus = SS_NO_DEVICE;
    SimAspiDevice* device =
        SimFixture_FindDevice(&fixture, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, &addressStatus);
    SimAnswer answer;
    // When the drive is not asked, this zeroed answer is what gets logged and delivered: no data,
    // no sense, target status 0.
    memset(&answer, 0, sizeof(answer));
    // Without a device, or with a fault of the library, the drive never sees the request.
    int aspiStatus = device != nullptr ? SimAspi_Fault(&device->drive) : addressStatus;
    if (aspiStatus == 0) {
        SimDrive_Answer(&device->drive, srb->CDBByte, cdbLength, srb->SRB_BufLen, &answer);
        aspiStatus = SimAspi_Status(&answer);
    }

    // Asked of the device and not of the outcome, so a library fault on a pending device is
    // delivered late as well.
    int pending = device != nullptr && device->drive.completion == SIMDRIVE_COMPLETION_PENDING;
    HMODULE self = nullptr;
    PendingCompletion* job = nullptr;
    if (pending) {
        job = static_cast<PendingCompletion*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(*job)));
        // Without the unchanged-refcount flag this call adds a reference to the library, which the
        // thread releases at its end. If the job or the reference cannot be had, the command
        // completes at once instead.
        if (job == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                  reinterpret_cast<LPCSTR>(&CompletionThread), &self)) {
            pending = 0;
        }
    }
    // Logged before any thread starts, so the line for the request comes before its Complete line.
    DWORD result = pending ? SS_PENDING : static_cast<DWORD>(aspiStatus);
    LogLine("SendASPI32Command cmd=%02x ha=%u target=%u lun=%u flags=%02x buflen=%lu senselen=%u cdblen=%u cdb=%s "
            "postproc=%d ret=%02lx buf=0x%08lx",
            srb->SRB_Cmd, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, srb->SRB_Flags, srb->SRB_BufLen,
            srb->SRB_SenseLen, srb->SRB_CDBLen, cdb, srb->SRB_PostProc != nullptr, result,
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(srb->SRB_BufPointer)));
    if (!pending) {
        // A job is left over here when it was allocated but the module reference failed.
        if (job != nullptr) {
            HeapFree(GetProcessHeap(), 0, job);
        }
        LogCompletion(srb, &answer, aspiStatus);
        FinishCommand(srb, &answer, aspiStatus);
        return result;
    }
    *reinterpret_cast<volatile BYTE*>(&srb->SRB_Status) = SS_PENDING;
    job->srb = srb;
    job->answer = answer;
    job->aspiStatus = aspiStatus;
    job->delayMs = static_cast<DWORD>(device->drive.completionDelayMs);
    job->self = self;
    // The status already reads SS_PENDING and the job is filled in, because the thread may finish
    // before CreateThread returns. Set afterwards, SS_PENDING could overwrite the final status and
    // leave the caller waiting. Once the thread runs, the job belongs to it.
    HANDLE thread = CreateThread(nullptr, 0, CompletionThread, job, 0, nullptr);
    if (thread == nullptr) {
        LogLine("Error cannot start completion thread error=%lu", GetLastError());
        HeapFree(GetProcessHeap(), 0, job);
        // Gives back the reference that the thread would have released; the command is then
        // completed on this thread.
        FreeLibrary(self);
        FinishCommand(srb, &answer, aspiStatus);
        return static_cast<DWORD>(aspiStatus);
    }
    // Closes only the handle; the thread runs on.
    CloseHandle(thread);
    return SS_PENDING;
}

// Completes before returning, with no event. Without a device the type is 0, which is also a valid
// type code, so the caller has to go by the status.
static DWORD GetDeviceType(SRB_GDEVBlock* srb)
{
    int status = SS_NO_DEVICE;
    BYTE type = 0;
    SimAspiDevice* device = SimFixture_FindDevice(&fixture, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, &status);
    if (device != nullptr) {
        status = device->drive.deviceTypeStatus;
        type = static_cast<BYTE>(device->drive.deviceType);
    }
    srb->SRB_DeviceType = type;
    srb->SRB_Status = static_cast<BYTE>(status);
    LogLine("SendASPI32Command cmd=%02x ha=%u target=%u lun=%u flags=%02x ret=%02x type=%02x", srb->SRB_Cmd,
            srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, srb->SRB_Flags, status, type);
    return static_cast<DWORD>(status);
}

#endif

extern "C" {

#ifndef FAKE_ASPI_WITHOUT_INFO
DWORD __cdecl GetASPI32SupportInfo(void)
{
    LoadFixture();
    // Status in bits 8-15, adapter count in bits 0-7: status 0x01 with 2 adapters gives
    // 0x00000102.
    DWORD result = (static_cast<DWORD>(fixture.supportStatus & 0xFF) << 8) |
                   static_cast<DWORD>(fixture.adapterCount & 0xFF);
    LogLine("GetASPI32SupportInfo ret=%08lx", result);
    return result;
}
#endif

#ifndef FAKE_ASPI_WITHOUT_SEND
DWORD __cdecl SendASPI32Command(void* request)
{
    LoadFixture();
    if (request == nullptr) {
        LogLine("SendASPI32Command srb=null ret=%02x", SS_INVALID_SRB);
        return SS_INVALID_SRB;
    }
    // Each request block begins with the command byte and the status byte, so both can be reached
    // before the block's type is known.
    BYTE command = *static_cast<BYTE*>(request);
    if (command == SC_GET_DEV_TYPE) {
        return GetDeviceType(static_cast<SRB_GDEVBlock*>(request));
    }
    if (command == SC_EXEC_SCSI_CMD) {
        return ExecScsiCommand(static_cast<SRB_ExecSCSICmd*>(request));
    }
    static_cast<BYTE*>(request)[1] = SS_INVALID_CMD;
    LogLine("SendASPI32Command cmd=%02x ret=%02x", command, SS_INVALID_CMD);
    return SS_INVALID_CMD;
}
#endif

// The detach line with reason FreeLibrary appears only after the last reference is gone, those of
// pending completion threads included.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&logLock);
        DWORD length = GetEnvironmentVariableA("OMBRIX_ASPI_LOG", logPath, sizeof(logPath));
        // The buffer's content is not to be relied on after a failed or oversized read, so it is
        // emptied to switch logging off.
        if (length == 0 || length >= sizeof(logPath)) {
            logPath[0] = 0;
        }
        LogLine("DllMain attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        // lpReserved tells FreeLibrary (NULL) from the end of the process.
        LogLine("DllMain detach reason=%s", reserved == nullptr ? "FreeLibrary" : "ProcessExit");
    }
    return TRUE;
}
}
