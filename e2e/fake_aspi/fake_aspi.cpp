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

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define SS_ERR 0x04
#define SS_INVALID_CMD 0x80
#define SS_INVALID_HA 0x81
#define SS_NO_DEVICE 0x82
#define SS_INVALID_SRB 0xE0

#define MAX_FAKE_DEVICES 128
#define MAX_INQUIRY_BYTES 512
#define MAX_TOC_BYTES 1024
#define MAX_FIXTURE_BYTES (256 * 1024)

#define OPCODE_INQUIRY 0x12
#define OPCODE_READ_TOC 0x43

struct FakeDevice {
    int hostAdapter;
    int target;
    int lun;
    int deviceType;
    int devTypeStatus;
    BYTE inquiry[MAX_INQUIRY_BYTES];
    int inquiryLength;
    int inquiryStatus;
    BYTE toc[MAX_TOC_BYTES];
    int tocLength;
    int tocFailures;  // READ TOC attempts that fail before one succeeds; -1: all fail
    int tocCalls;
    int failStatus;
    int pending;
    DWORD delayMs;
    int overrun;      // hand over the whole answer even past SRB_BufLen
};

static FakeDevice fakeDevices[MAX_FAKE_DEVICES];
static int fakeDeviceCount;
static int supportStatus = SS_COMP;
static int supportAdapters = 1;
static int fixtureLoaded;

static char logPath[MAX_PATH];
static CRITICAL_SECTION logLock;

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

// ---- fixture parsing ----

static int fixtureLineNumber;
static int fixtureErrors;

static void FixtureError(const char* what, const char* token)
{
    fixtureErrors++;
    LogLine("FixtureError line=%d %s '%s'", fixtureLineNumber, what, token != nullptr ? token : "");
}

static char* NextToken(char** cursor)
{
    char* at = *cursor;
    while (*at == ' ' || *at == '\t') {
        at++;
    }
    if (*at == 0) {
        *cursor = at;
        return nullptr;
    }
    char* start = at;
    while (*at != 0 && *at != ' ' && *at != '\t') {
        at++;
    }
    if (*at != 0) {
        *at++ = 0;
    }
    *cursor = at;
    return start;
}

static int ParseNumber(const char* token, int base, int* value)
{
    if (token == nullptr || *token == 0) {
        return 0;
    }
    char* end = nullptr;
    long parsed = strtol(token, &end, base);
    if (*end != 0) {
        return 0;
    }
    *value = static_cast<int>(parsed);
    return 1;
}

// Appends hex bytes ("00 1a 01" or "001a01") to a buffer; 0 on a bad digit or overflow.
static int ParseHexBytes(char* text, BYTE* buffer, int* length, int capacity)
{
    int high = -1;
    for (char* at = text; *at != 0; at++) {
        char c = *at;
        if (c == ' ' || c == '\t') {
            if (high >= 0) {
                return 0;
            }
            continue;
        }
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return 0;
        }
        if (high < 0) {
            high = digit;
        } else {
            if (*length >= capacity) {
                return 0;
            }
            buffer[(*length)++] = static_cast<BYTE>(high * 16 + digit);
            high = -1;
        }
    }
    return high < 0;
}

// A standard 36-byte INQUIRY answer whose identification (bytes 8-35) is the text, blank-filled.
static void SetInquiryName(FakeDevice* device, const char* name)
{
    memset(device->inquiry, 0, sizeof(device->inquiry));
    device->inquiry[0] = DTYPE_CDROM;
    device->inquiry[2] = 2;
    device->inquiry[3] = 2;
    device->inquiry[4] = 31;
    size_t nameLength = strlen(name);
    for (int i = 0; i < 28; i++) {
        device->inquiry[8 + i] = i < static_cast<int>(nameLength) ? static_cast<BYTE>(name[i]) : ' ';
    }
    device->inquiryLength = 36;
}

static void ParseFixtureLine(char* line, FakeDevice** current)
{
    char* cursor = line;
    char* keyword = NextToken(&cursor);
    if (keyword == nullptr || keyword[0] == '#') {
        return;
    }
    if (strcmp(keyword, "support") == 0) {
        char* status = NextToken(&cursor);
        char* adapters = NextToken(&cursor);
        if (!ParseNumber(status, 16, &supportStatus) || !ParseNumber(adapters, 10, &supportAdapters)) {
            FixtureError("support needs <status hex> <adapters>", status);
        }
        return;
    }
    if (strcmp(keyword, "exports") == 0) {
        return;  // read by the test harness, which picks the DLL variant
    }
    if (strcmp(keyword, "device") == 0) {
        if (fakeDeviceCount >= MAX_FAKE_DEVICES) {
            FixtureError("too many devices", keyword);
            return;
        }
        FakeDevice* device = &fakeDevices[fakeDeviceCount];
        memset(device, 0, sizeof(*device));
        device->deviceType = DTYPE_CDROM;
        device->devTypeStatus = SS_COMP;
        device->inquiryStatus = SS_COMP;
        device->failStatus = SS_ERR;
        char* ha = NextToken(&cursor);
        char* target = NextToken(&cursor);
        char* lun = NextToken(&cursor);
        if (!ParseNumber(ha, 10, &device->hostAdapter) || !ParseNumber(target, 10, &device->target) ||
            !ParseNumber(lun, 10, &device->lun)) {
            FixtureError("device needs <ha> <target> <lun>", ha);
            return;
        }
        fakeDeviceCount++;
        *current = device;
        return;
    }
    FakeDevice* device = *current;
    if (device == nullptr) {
        FixtureError("device attribute before any device line", keyword);
        return;
    }
    if (strcmp(keyword, "type") == 0) {
        if (!ParseNumber(NextToken(&cursor), 10, &device->deviceType)) {
            FixtureError("type needs a decimal number", keyword);
        }
    } else if (strcmp(keyword, "devstatus") == 0) {
        if (!ParseNumber(NextToken(&cursor), 16, &device->devTypeStatus)) {
            FixtureError("devstatus needs a hex status", keyword);
        }
    } else if (strcmp(keyword, "name") == 0) {
        if (*cursor == ' ' || *cursor == '\t') {
            cursor++;
        }
        SetInquiryName(device, cursor);
    } else if (strcmp(keyword, "inquiry") == 0) {
        if (!ParseHexBytes(cursor, device->inquiry, &device->inquiryLength, MAX_INQUIRY_BYTES)) {
            FixtureError("inquiry needs hex bytes", cursor);
        }
    } else if (strcmp(keyword, "inquiry_status") == 0) {
        if (!ParseNumber(NextToken(&cursor), 16, &device->inquiryStatus)) {
            FixtureError("inquiry_status needs a hex status", keyword);
        }
    } else if (strcmp(keyword, "toc") == 0) {
        if (!ParseHexBytes(cursor, device->toc, &device->tocLength, MAX_TOC_BYTES)) {
            FixtureError("toc needs hex bytes", cursor);
        }
    } else if (strcmp(keyword, "toc_failures") == 0) {
        char* count = NextToken(&cursor);
        if (count != nullptr && strcmp(count, "always") == 0) {
            device->tocFailures = -1;
        } else if (!ParseNumber(count, 10, &device->tocFailures)) {
            FixtureError("toc_failures needs a count or 'always'", count);
        }
    } else if (strcmp(keyword, "fail_status") == 0) {
        if (!ParseNumber(NextToken(&cursor), 16, &device->failStatus)) {
            FixtureError("fail_status needs a hex status", keyword);
        }
    } else if (strcmp(keyword, "completion") == 0) {
        char* mode = NextToken(&cursor);
        if (mode != nullptr && strcmp(mode, "immediate") == 0) {
            device->pending = 0;
        } else if (mode != nullptr && strcmp(mode, "pending") == 0) {
            int delay = 50;
            char* delayToken = NextToken(&cursor);
            if (delayToken != nullptr && !ParseNumber(delayToken, 10, &delay)) {
                FixtureError("completion pending takes a delay in ms", delayToken);
            }
            device->pending = 1;
            device->delayMs = static_cast<DWORD>(delay);
        } else {
            FixtureError("completion needs 'immediate' or 'pending [ms]'", mode);
        }
    } else if (strcmp(keyword, "overrun") == 0) {
        device->overrun = 1;
    } else {
        FixtureError("unknown keyword", keyword);
    }
}

static void LoadFixture(void)
{
    if (fixtureLoaded) {
        return;
    }
    fixtureLoaded = 1;
    char path[MAX_PATH];
    DWORD pathLength = GetEnvironmentVariableA("OMBRIX_ASPI_FIXTURE", path, sizeof(path));
    if (pathLength == 0 || pathLength >= sizeof(path)) {
        LogLine("FixtureError line=0 OMBRIX_ASPI_FIXTURE is not set ''");
        return;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LogLine("FixtureError line=0 cannot open '%s' error=%lu", path, GetLastError());
        return;
    }
    static char text[MAX_FIXTURE_BYTES + 1];
    DWORD size = 0;
    BOOL read = ReadFile(file, text, MAX_FIXTURE_BYTES, &size, nullptr);
    CloseHandle(file);
    if (!read) {
        LogLine("FixtureError line=0 cannot read '%s'", path);
        return;
    }
    text[size] = 0;
    FakeDevice* current = nullptr;
    char* line = text;
    fixtureLineNumber = 0;
    while (*line != 0) {
        char* end = line;
        while (*end != 0 && *end != '\n') {
            end++;
        }
        char* next = *end != 0 ? end + 1 : end;
        *end = 0;
        if (end > line && end[-1] == '\r') {
            end[-1] = 0;
        }
        fixtureLineNumber++;
        ParseFixtureLine(line, &current);
        line = next;
    }
    LogLine("Fixture path=%s support=%02x adapters=%d devices=%d errors=%d", path, supportStatus,
            supportAdapters, fakeDeviceCount, fixtureErrors);
}

#ifndef FAKE_ASPI_WITHOUT_SEND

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

static FakeDevice* FindDevice(int hostAdapter, int target, int lun)
{
    for (int i = 0; i < fakeDeviceCount; i++) {
        FakeDevice* device = &fakeDevices[i];
        if (device->hostAdapter == hostAdapter && device->target == target && device->lun == lun) {
            return device;
        }
    }
    return nullptr;
}

// ---- command execution ----

struct PendingCompletion {
    SRB_ExecSCSICmd* srb;
    const BYTE* data;
    DWORD length;
    BYTE status;
    DWORD delayMs;
    HMODULE self;
};

static void LogCompletion(const SRB_ExecSCSICmd* srb, BYTE status, DWORD length)
{
    LogLine("Complete cmd=%02x ha=%u target=%u lun=%u opcode=%02x status=%02x bytes=%lu event=%d", srb->SRB_Cmd,
            srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, srb->CDBByte[0], status, length,
            (srb->SRB_Flags & SRB_EVENT_NOTIFY) != 0);
}

// Hands the data over, then the final status, then the event: the caller may
// look at the block as soon as the status has left SS_PENDING.
static void FinishCommand(SRB_ExecSCSICmd* srb, const BYTE* data, DWORD length, BYTE status)
{
    if (data != nullptr && length > 0 && srb->SRB_BufPointer != nullptr) {
        memcpy(srb->SRB_BufPointer, data, length);
    }
    MemoryBarrier();
    *reinterpret_cast<volatile BYTE*>(&srb->SRB_Status) = status;
    MemoryBarrier();
    if ((srb->SRB_Flags & SRB_EVENT_NOTIFY) != 0 && srb->SRB_PostProc != nullptr) {
        SetEvent(static_cast<HANDLE>(srb->SRB_PostProc));
    }
}

static DWORD WINAPI CompletionThread(LPVOID parameter)
{
    PendingCompletion* job = static_cast<PendingCompletion*>(parameter);
    Sleep(job->delayMs);
    LogCompletion(job->srb, job->status, job->length);
    FinishCommand(job->srb, job->data, job->length, job->status);
    HMODULE self = job->self;
    HeapFree(GetProcessHeap(), 0, job);
    // The thread holds its own reference, so the library cannot go while it runs.
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

static DWORD ExecScsiCommand(SRB_ExecSCSICmd* srb)
{
    char cdb[40];
    int cdbLength = srb->SRB_CDBLen <= 16 ? srb->SRB_CDBLen : 16;
    HexText(srb->CDBByte, cdbLength, cdb, sizeof(cdb));

    BYTE status = SS_ERR;
    const BYTE* data = nullptr;
    DWORD length = 0;
    FakeDevice* device = FindDevice(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
    if (srb->SRB_HaId >= supportAdapters) {
        status = SS_INVALID_HA;
    } else if (device == nullptr) {
        status = SS_NO_DEVICE;
    } else if (srb->CDBByte[0] == OPCODE_INQUIRY) {
        status = static_cast<BYTE>(device->inquiryStatus);
        data = device->inquiry;
        length = static_cast<DWORD>(device->inquiryLength);
        if (!device->overrun && length > srb->SRB_BufLen) {
            length = srb->SRB_BufLen;
        }
    } else if (srb->CDBByte[0] == OPCODE_READ_TOC) {
        device->tocCalls++;
        int failing = device->tocLength == 0 || device->tocFailures < 0 || device->tocCalls <= device->tocFailures;
        if (failing) {
            status = static_cast<BYTE>(device->failStatus);
        } else {
            status = SS_COMP;
            data = device->toc;
            length = static_cast<DWORD>(device->tocLength);
            if (!device->overrun && length > srb->SRB_BufLen) {
                length = srb->SRB_BufLen;
            }
        }
    } else {
        status = static_cast<BYTE>(device != nullptr ? device->failStatus : SS_ERR);
    }

    int pending = device != nullptr && device->pending;
    HMODULE self = nullptr;
    PendingCompletion* job = nullptr;
    if (pending) {
        job = static_cast<PendingCompletion*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(*job)));
        if (job == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                                  reinterpret_cast<LPCSTR>(&CompletionThread), &self)) {
            pending = 0;
        }
    }
    DWORD result = pending ? SS_PENDING : status;
    LogLine("SendASPI32Command cmd=%02x ha=%u target=%u lun=%u flags=%02x buflen=%lu senselen=%u cdblen=%u cdb=%s "
            "postproc=%d ret=%02lx",
            srb->SRB_Cmd, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, srb->SRB_Flags, srb->SRB_BufLen,
            srb->SRB_SenseLen, srb->SRB_CDBLen, cdb, srb->SRB_PostProc != nullptr, result);
    if (!pending) {
        if (job != nullptr) {
            HeapFree(GetProcessHeap(), 0, job);
        }
        LogCompletion(srb, status, length);
        FinishCommand(srb, data, length, status);
        return status;
    }
    *reinterpret_cast<volatile BYTE*>(&srb->SRB_Status) = SS_PENDING;
    job->srb = srb;
    job->data = data;
    job->length = length;
    job->status = status;
    job->delayMs = device->delayMs;
    job->self = self;
    HANDLE thread = CreateThread(nullptr, 0, CompletionThread, job, 0, nullptr);
    if (thread == nullptr) {
        LogLine("Error cannot start completion thread error=%lu", GetLastError());
        HeapFree(GetProcessHeap(), 0, job);
        FreeLibrary(self);
        FinishCommand(srb, data, length, status);
        return status;
    }
    CloseHandle(thread);
    return SS_PENDING;
}

static DWORD GetDeviceType(SRB_GDEVBlock* srb)
{
    BYTE status;
    BYTE type = 0;
    FakeDevice* device = FindDevice(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
    if (srb->SRB_HaId >= supportAdapters) {
        status = SS_INVALID_HA;
    } else if (device == nullptr) {
        status = SS_NO_DEVICE;
    } else {
        status = static_cast<BYTE>(device->devTypeStatus);
        type = static_cast<BYTE>(device->deviceType);
    }
    srb->SRB_DeviceType = type;
    srb->SRB_Status = status;
    LogLine("SendASPI32Command cmd=%02x ha=%u target=%u lun=%u flags=%02x ret=%02x type=%02x", srb->SRB_Cmd,
            srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, srb->SRB_Flags, status, type);
    return status;
}

#endif

extern "C" {

#ifndef FAKE_ASPI_WITHOUT_INFO
DWORD __cdecl GetASPI32SupportInfo(void)
{
    LoadFixture();
    DWORD result = (static_cast<DWORD>(supportStatus & 0xFF) << 8) | static_cast<DWORD>(supportAdapters & 0xFF);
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

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&logLock);
        DWORD length = GetEnvironmentVariableA("OMBRIX_ASPI_LOG", logPath, sizeof(logPath));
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
