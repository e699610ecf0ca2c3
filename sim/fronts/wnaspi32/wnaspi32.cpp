// The test ASPI library (WNASPI32.DLL) for the end-to-end tests: it answers
// the two ASPI entry points from a fixture file instead of real SCSI
// adapters (sim/drives/ decides every answer, aspi_library.h), and logs every call
// so that a test can see what the program asked for. It reads the blocks as
// the simulation's own ASPI declares them (sim/interfaces/aspi.h).
//
// Environment:
//   OMBRIX_ASPI_FIXTURE  the fixture file (a Windows path, or relative to the
//                        current directory); the statements are on sim/fixtures.md
//   OMBRIX_ASPI_LOG      the log file; one line is appended per event
//
// Built three times from this file: with both entry points, without
// SendASPI32Command (TEST_ASPI_WITHOUT_SEND) and without GetASPI32SupportInfo
// (TEST_ASPI_WITHOUT_INFO), each with its own .def.
#include "aspi_library.h"
#include "drive_model.h"
#include "fixture_language.h"
#include "interfaces/aspi.h"
#include "request_log.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#define MAX_FIXTURE_BYTES (256 * 1024)

static SimFixture fixture;
static int fixtureLoaded;

static char logPath[MAX_PATH];
static CRITICAL_SECTION logLock;

// The library's own write of a log line (request_log.h formats it).
static void ToLog(const char* line, int length)
{
    if (logPath[0] == 0) {
        return;
    }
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

// A refused fixture's lines also go to stderr, for whoever runs the program.
static void ToStderr(const char* line, int length)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        WriteFile(error, line, static_cast<DWORD>(length), &written, nullptr);
    }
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
    if (pathLength == 0 || pathLength >= sizeof(path)) {
        SimLog_Line(ToLog, "FixtureError line=0 OMBRIX_ASPI_FIXTURE is not set ''");
        return;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SimLog_Line(ToLog, "FixtureError line=0 cannot open '%s' error=%lu", path, GetLastError());
        return;
    }
    static char text[MAX_FIXTURE_BYTES];
    DWORD size = 0;
    BOOL read = ReadFile(file, text, MAX_FIXTURE_BYTES, &size, nullptr);
    CloseHandle(file);
    if (!read) {
        SimLog_Line(ToLog, "FixtureError line=0 cannot read '%s'", path);
        return;
    }
    // Read as under Wine, where the SG_IO library reads the same file.
    if (!SimFixture_ParseFor(&fixture, text, size, SIMFRONT_WINE)) {
        for (int i = 0; i < fixture.errorCount && i < SIMFIXTURE_MAX_ERRORS; i++) {
            const SimFixtureError& error = fixture.errors[i];
            SimLog_Line(ToLog, "FixtureError %s:%d: %s '%s'", path, error.line, error.what, error.token);
            SimLog_Line(ToStderr, "wnaspi32: fixture %s:%d: %s '%s'", path, error.line, error.what, error.token);
        }
        // Refused whole, so that the program's run shows it: a library without adapters.
        int errors = fixture.errorCount;
        SimFixture_Reset(&fixture);
        fixture.hasLibrary = 1;
        fixture.supportStatus = aspi::kStatusNoAdapters;
        fixture.adapterCount = 0;
        fixture.errorCount = errors;
    }
    SimLog_Line(ToLog, "Fixture path=%s support=%02x adapters=%d devices=%d errors=%d", path, fixture.supportStatus,
            fixture.adapterCount, fixture.deviceCount, fixture.errorCount);
}

#ifndef TEST_ASPI_WITHOUT_SEND

// ---- command execution ----

struct PendingCompletion {
    aspi::ExecRequest* srb;
    SimAnswer answer;
    int aspiStatus;
    DWORD delayMs;
    HMODULE self;
};

static void LogCompletion(const aspi::ExecRequest* srb, const SimAnswer* answer, int aspiStatus)
{
    SimLog_Line(ToLog,
                "Complete cmd=%02x ha=%u target=%u lun=%u opcode=%02x status=%02x targstat=%02x sense=%d bytes=%d "
                "event=%d",
                srb->header.command, srb->header.adapter, srb->target, srb->lun, srb->cdb[0], aspiStatus,
                answer->status, answer->senseLength, answer->length, (srb->header.flags & aspi::kFlagEventNotify) != 0);
}

// The block as the library ends it (SimAspi_CompleteBlock), then the event: the
// caller may look at the block as soon as the status has left SS_PENDING.
static void FinishCommand(aspi::ExecRequest* srb, const SimAnswer* answer, int aspiStatus)
{
    SimAspi_CompleteBlock(srb, answer, aspiStatus);
    if ((srb->header.flags & aspi::kFlagEventNotify) != 0 && srb->post != nullptr) {
        SetEvent(static_cast<HANDLE>(srb->post));
    }
}

static DWORD WINAPI CompletionThread(LPVOID parameter)
{
    PendingCompletion* job = static_cast<PendingCompletion*>(parameter);
    Sleep(job->delayMs);
    LogCompletion(job->srb, &job->answer, job->aspiStatus);
    FinishCommand(job->srb, &job->answer, job->aspiStatus);
    HMODULE self = job->self;
    HeapFree(GetProcessHeap(), 0, job);
    // The thread holds its own reference, so the library cannot go while it runs.
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

// A job for a command that completes on a thread of the library, which
// holds a reference to the library of its own; null when there is none to
// be had, and the command ends at once instead.
static PendingCompletion* NewJob(void)
{
    PendingCompletion* job =
        static_cast<PendingCompletion*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PendingCompletion)));
    if (job != nullptr && !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                              reinterpret_cast<LPCSTR>(&CompletionThread), &job->self)) {
        HeapFree(GetProcessHeap(), 0, job);
        job = nullptr;
    }
    return job;
}

// An SC_EXEC_SCSI_CMD that SimAspi_Send left to the library: ended now, or
// with a job on a thread of the library after the drive's delay.
static DWORD ExecScsiCommand(aspi::ExecRequest* srb, const SimAspiRequest* request, PendingCompletion* job)
{
    if (job == nullptr) {
        LogCompletion(srb, &request->answer, request->status);
        FinishCommand(srb, &request->answer, request->status);
        return static_cast<DWORD>(request->status);
    }
    job->srb = srb;
    job->answer = request->answer;
    job->aspiStatus = request->status;
    job->delayMs = static_cast<DWORD>(request->delayMs);
    HANDLE thread = CreateThread(nullptr, 0, CompletionThread, job, 0, nullptr);
    if (thread == nullptr) {
        SimLog_Line(ToLog, "Error cannot start completion thread error=%lu", GetLastError());
        HMODULE self = job->self;
        HeapFree(GetProcessHeap(), 0, job);
        FreeLibrary(self);
        FinishCommand(srb, &request->answer, request->status);
        return static_cast<DWORD>(request->status);
    }
    CloseHandle(thread);
    return aspi::kStatusPending;
}

static void LogRequest(const void* block, const SimAspiRequest* request)
{
    if (request->command == -1) {
        SimLog_Line(ToLog, "SendASPI32Command srb=null ret=%02x", request->result);
        return;
    }
    if (request->command == aspi::kCmdGetDeviceType) {
        const aspi::DeviceTypeRequest* srb = static_cast<const aspi::DeviceTypeRequest*>(block);
        SimLog_Line(ToLog, "SendASPI32Command cmd=%02x ha=%u target=%u lun=%u flags=%02x ret=%02x type=%02x",
                    srb->header.command, srb->header.adapter, srb->target, srb->lun, srb->header.flags,
                    request->result, srb->deviceType);
        return;
    }
    if (request->command != aspi::kCmdExecScsi) {
        SimLog_Line(ToLog, "SendASPI32Command cmd=%02x ret=%02x", request->command, request->result);
        return;
    }
    const aspi::ExecRequest* srb = static_cast<const aspi::ExecRequest*>(block);
    char cdb[40];
    int cdbLength = srb->cdbLength <= aspi::kCdbSize ? srb->cdbLength : aspi::kCdbSize;
    SimLog_Hex(srb->cdb, cdbLength, cdb, sizeof(cdb));
    SimLog_Line(ToLog,
                "SendASPI32Command cmd=%02x ha=%u target=%u lun=%u flags=%02x buflen=%lu senselen=%u cdblen=%u "
                "cdb=%s postproc=%d ret=%02lx buf=0x%08lx",
                srb->header.command, srb->header.adapter, srb->target, srb->lun, srb->header.flags,
                static_cast<unsigned long>(srb->bufferLength), srb->senseLength, srb->cdbLength, cdb,
                srb->post != nullptr, static_cast<unsigned long>(request->result),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(srb->buffer)));
}

#endif

extern "C" {

#ifndef TEST_ASPI_WITHOUT_INFO
DWORD __cdecl GetASPI32SupportInfo(void)
{
    LoadFixture();
    DWORD result = aspi::SupportInfo(static_cast<uint32_t>(fixture.supportHighBits), fixture.supportStatus,
                                     fixture.adapterCount);
    SimLog_Line(ToLog, "GetASPI32SupportInfo ret=%08lx", result);
    return result;
}
#endif

#ifndef TEST_ASPI_WITHOUT_SEND
DWORD __cdecl SendASPI32Command(void* request)
{
    LoadFixture();
    SimAspiRequest answered;
    SimAspi_Send(&fixture, request, &answered);
    PendingCompletion* job = answered.pending ? NewJob() : nullptr;
    if (answered.pending && job == nullptr) {
        answered.result = answered.status;
    }
    LogRequest(request, &answered);
    if (answered.exec) {
        return ExecScsiCommand(static_cast<aspi::ExecRequest*>(request), &answered, job);
    }
    if (answered.command == aspi::kCmdExecScsi) {
        // No device at the address, or a fault that is only returned: ended at once.
        LogCompletion(static_cast<aspi::ExecRequest*>(request), &answered.answer, answered.result);
    }
    return static_cast<DWORD>(answered.result);
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&logLock);
        DWORD length = GetEnvironmentVariableA("OMBRIX_ASPI_LOG", logPath, sizeof(logPath));
        if (length == 0 || length >= sizeof(logPath)) {
            logPath[0] = 0;
        }
        SimLog_Line(ToLog, "DllMain attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        // lpReserved tells FreeLibrary (NULL) from the end of the process.
        SimLog_Line(ToLog, "DllMain detach reason=%s", reserved == nullptr ? "FreeLibrary" : "ProcessExit");
    }
    return TRUE;
}
}
