// A test-only library for the pass-through transport under Wine. Preloaded into
// the program's wine command (LD_PRELOAD), it answers the SG_IO requests
// that Wine makes of the unix files behind CD-ROM drive letters from the
// pass-through drives of a fixture, and logs each one so that a test can see
// the request as the drive receives it. Never shipped.
//
// Environment:
//   OMBRIX_SGIO_FIXTURE  the fixture (a unix path); its drive lines name the files
//   OMBRIX_SGIO_LOG      the log file; one line is appended per event
//
// Wine's 32-bit ntdll.so, built with a 64-bit time_t, calls __ioctl_time64;
// a build without it calls ioctl. Both are taken here, and every request
// other than SG_IO on a fixture's file goes on to the C library's own.
#include "drive_model.h"
#include "fixture_language.h"
#include "request_log.h"
#include "front_answers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#define MAX_FIXTURE_BYTES (256 * 1024)

typedef int (*IoctlProc)(int fd, unsigned long request, ...);

struct DriveFile {
    int found; // the file was there when the fixture was read
    dev_t device;
    ino_t inode;
};

static SimFixture fixture;
static DriveFile driveFiles[SIMFIXTURE_MAX_DRIVES];
static int fixtureLoaded;
static char logPath[PATH_MAX];
// One request at a time: a drive counts its READ TOC attempts.
static pthread_mutex_t requestLock = PTHREAD_MUTEX_INITIALIZER;

// The library's own write of a log line (request_log.h formats it).
static void ToLog(const char* line, int length)
{
    if (logPath[0] == 0) {
        return;
    }
    int file = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file >= 0) {
        (void)!write(file, line, static_cast<size_t>(length));
        close(file);
    }
}

// A refused fixture's lines also go to stderr, for whoever runs the program.
static void ToStderr(const char* line, int length)
{
    (void)!write(2, line, static_cast<size_t>(length));
}

static int ReadWholeFile(const char* path, char* text, int capacity)
{
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    int size = 0;
    while (size < capacity) {
        ssize_t got = read(file, text + size, static_cast<size_t>(capacity - size));
        if (got <= 0) {
            break;
        }
        size += static_cast<int>(got);
    }
    close(file);
    return size;
}

// A drive's file as the fixture names it, relative to the fixture's folder.
static void DriveFilePath(const char* fixturePath, const char* file, char* path, size_t size)
{
    const char* slash = strrchr(fixturePath, '/');
    if (file[0] == '/' || slash == nullptr) {
        (void)snprintf(path, size, "%s", file);
    } else {
        (void)snprintf(path, size, "%.*s/%s", static_cast<int>(slash - fixturePath), fixturePath, file);
    }
}

static void LoadFixture(void)
{
    fixtureLoaded = 1;
    SimFixture_Reset(&fixture);
    const char* log = getenv("OMBRIX_SGIO_LOG");
    (void)snprintf(logPath, sizeof(logPath), "%s", log != nullptr ? log : "");
    const char* path = getenv("OMBRIX_SGIO_FIXTURE");
    if (path == nullptr) {
        SimLog_Line(ToLog, "FixtureError line=0 OMBRIX_SGIO_FIXTURE is not set ''");
        return;
    }
    static char text[MAX_FIXTURE_BYTES];
    int size = ReadWholeFile(path, text, sizeof(text));
    if (size < 0) {
        SimLog_Line(ToLog, "FixtureError line=0 cannot open '%s' errno=%d", path, errno);
        return;
    }
    // Read as under Wine, where the test ASPI library reads the same file.
    if (!SimFixture_ParseFor(&fixture, text, static_cast<unsigned long>(size), SIMFRONT_WINE)) {
        for (int i = 0; i < fixture.errorCount && i < SIMFIXTURE_MAX_ERRORS; i++) {
            const SimFixtureError& error = fixture.errors[i];
            SimLog_Line(ToLog, "FixtureError %s:%d: %s '%s'", path, error.line, error.what, error.token);
            SimLog_Line(ToStderr, "sgio_drives: fixture %s:%d: %s '%s'", path, error.line, error.what, error.token);
        }
        // Refused whole, so that the program's run shows it: no drive answers.
        int errors = fixture.errorCount;
        SimFixture_Reset(&fixture);
        fixture.errorCount = errors;
    }
    for (int i = 0; i < fixture.driveCount; i++) {
        char file[PATH_MAX];
        DriveFilePath(path, fixture.drives[i].file, file, sizeof(file));
        struct stat status;
        if (stat(file, &status) != 0) {
            SimLog_Line(ToLog, "DriveError drive=%c file=%s errno=%d", fixture.drives[i].letter, file, errno);
            continue;
        }
        driveFiles[i].found = 1;
        driveFiles[i].device = status.st_dev;
        driveFiles[i].inode = status.st_ino;
    }
    SimLog_Line(ToLog, "Fixture path=%s drives=%d errors=%d", path, fixture.driveCount, fixture.errorCount);
}

static int DriveOfFile(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return -1;
    }
    for (int i = 0; i < fixture.driveCount; i++) {
        if (driveFiles[i].found && driveFiles[i].device == status.st_dev && driveFiles[i].inode == status.st_ino) {
            return i;
        }
    }
    return -1;
}

static const char* DirectionName(int direction)
{
    switch (direction) {
    case SG_DXFER_NONE:
        return "none";
    case SG_DXFER_TO_DEV:
        return "to_dev";
    case SG_DXFER_FROM_DEV:
        return "from_dev";
    case SG_DXFER_TO_FROM_DEV:
        return "to_from_dev";
    default:
        return "unknown";
    }
}

static_assert(SIMSG_INFO_CHECK == SG_INFO_CHECK, "sg's info: a status to look at");
static_assert(SIMSG_INFO_OK == SG_INFO_OK, "sg's info: all well");

// A request on a drive's file, answered as the sg driver reports it: 0 when
// the request reached the drive, whatever the drive's status, with the
// status, the sense data and the residue in the header; -1 (errno EIO) when
// the driver refused it or it asked for something the drive cannot do here.
static int AnswerRequest(int index, sg_io_hdr_t* header)
{
    SimPassThroughDrive* drive = &fixture.drives[index];
    unsigned char cdb[16];
    memset(cdb, 0, sizeof(cdb));
    int cdbLength = header->cmd_len <= sizeof(cdb) ? header->cmd_len : static_cast<int>(sizeof(cdb));
    if (header->cmdp != nullptr) {
        memcpy(cdb, header->cmdp, static_cast<size_t>(cdbLength));
    }
    char cdbText[40];
    SimLog_Hex(cdb, cdbLength, cdbText, sizeof(cdbText));
    int fromDevice = header->interface_id == 'S' && header->dxfer_direction == SG_DXFER_FROM_DEV;
    int reaches = fromDevice && !SimPassThrough_Refuses(&drive->drive);

    SimAnswer answer;
    memset(&answer, 0, sizeof(answer));
    SimSgResult done;
    memset(&done, 0, sizeof(done));
    if (reaches) {
        SimDrive_Answer(&drive->drive, cdb, cdbLength, header->dxfer_len, &answer);
        // A pending drive, or one slow over this command, takes its time; the request blocks
        // meanwhile, as DeviceIoControl does.
        int delayMs = SimDrive_TakesMs(&drive->drive, &answer);
        if (delayMs > 0) {
            struct timespec delay;
            delay.tv_sec = delayMs / 1000;
            delay.tv_nsec = static_cast<long>(delayMs % 1000) * 1000000L;
            nanosleep(&delay, nullptr);
        }
        SimSg_Complete(&answer, static_cast<unsigned char*>(header->dxferp), header->dxfer_len, header->sbp,
                       header->sbp != nullptr ? header->mx_sb_len : 0, &done);
        header->status = static_cast<unsigned char>(done.status);
        header->masked_status = static_cast<unsigned char>(done.maskedStatus);
        header->msg_status = 0;
        header->sb_len_wr = static_cast<unsigned char>(done.senseWritten);
        header->host_status = 0;
        header->driver_status = static_cast<unsigned short>(done.driverStatus);
        header->resid = done.resid;
        header->duration = 0;
        header->info = static_cast<unsigned int>(done.info);
    }
    int result = reaches ? 0 : -1;
    SimLog_Line(ToLog, "SG_IO drive=%c file=%s cdb=%s cmd_len=%u dxfer_len=%u dir=%s buf=0x%08lx ret=%d bytes=%d "
            "status=%02x sense=%d",
            drive->letter, drive->file, cdbText, header->cmd_len, header->dxfer_len,
            DirectionName(header->dxfer_direction),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(header->dxferp)), result, answer.length,
            done.status, done.senseWritten);
    if (!reaches) {
        errno = EIO;
    }
    return result;
}

static void LogPassedOn(int fd)
{
    char link[64];
    char target[PATH_MAX];
    (void)snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof(target) - 1);
    target[length > 0 ? length : 0] = 0;
    SimLog_Line(ToLog, "SG_IO file=%s passed on", target);
}

static int Interpose(const char* name, IoctlProc* next, int fd, unsigned long request, void* argument)
{
    if (*next == nullptr) {
        *next = reinterpret_cast<IoctlProc>(dlsym(RTLD_NEXT, name));
        if (*next == nullptr) {
            errno = ENOSYS;
            return -1;
        }
    }
    if (request != SG_IO || argument == nullptr) {
        return (*next)(fd, request, argument);
    }
    pthread_mutex_lock(&requestLock);
    if (!fixtureLoaded) {
        LoadFixture();
    }
    int index = DriveOfFile(fd);
    int result = 0;
    if (index >= 0) {
        result = AnswerRequest(index, static_cast<sg_io_hdr_t*>(argument));
    } else {
        LogPassedOn(fd);
    }
    pthread_mutex_unlock(&requestLock);
    return index >= 0 ? result : (*next)(fd, request, argument);
}

extern "C" {

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    static IoctlProc next;
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    return Interpose("ioctl", &next, fd, request, argument);
}

__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...)
{
    static IoctlProc next;
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    return Interpose("__ioctl_time64", &next, fd, request, argument);
}
}
