// The KERNEL32 file beliefs: what the save and the simulated machine take the
// calls on files to do. The checks work on files of their own in the current
// folder and remove them again.
#include "win32_beliefs.h"

#include <cstring>

// Runs real file calls on two scratch names in the current folder and reports each outcome through
// Belief and BeliefEqual. The groups hand state to each other through the disk, not through
// variables: NamesAndDispositions makes the first file, WriteInPlace fills it and cuts it to 4
// bytes, Attributes changes its attributes and puts them back, and MovesAndTemporaryNames uses it
// as the name already taken. Beliefs_Files must therefore run them in that order, between a
// clean-up at the start and a checked delete at the end.
#define FIRST_NAME "ombrix-belief-a.tmp"
#define SECOND_NAME "ombrix-belief-b.tmp"
#define MISSING_NAME "ombrix-belief-missing.tmp"
#define MISSING_FOLDER_NAME "ombrix-belief-no-folder/a.tmp"
#define BYTES "0123456789"
// The ten digits alone; the literal's closing zero is neither written nor compared.
#define BYTE_COUNT 10u
#define CUT_AT 4u
#define PATTERN 0x5A
// Put into a count before a call, so that a call that stores nothing cannot pass for one that
// counted 10.
#define COUNT_PATTERN 0xA5A5A5A5u

static HANDLE OpenFile(const char* name, DWORD access, DWORD share, DWORD disposition)
{
    return CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A failed open: INVALID_HANDLE_VALUE and this error. An open that
// succeeded shows as error 0.
static void BeliefOpenFails(const char* text, HANDLE file, DWORD error)
{
    // Read before anything else here, since CloseHandle and the reporting may change the last
    // error. The open itself ran while the arguments were evaluated.
    DWORD got = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
        // An open that should have failed must not keep its handle, or its sharing mode would
        // disturb the later checks on the same name.
        CloseHandle(file);
        got = ERROR_SUCCESS;
    }
    BeliefEqual(text, got, error);
}

// Gives the low 32 bits of the size, enough for files of 10 bytes at most. A failed query gives
// COUNT_PATTERN, which matches neither size expected here, 0 or 4.
static DWORD FileSize(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    memset(&info, PATTERN, sizeof(info));
    return GetFileInformationByHandle(file, &info) ? info.nFileSizeLow : COUNT_PATTERN;
}

static void NamesAndDispositions(void)
{
    BeliefOpenFails("CreateFileA OPEN_EXISTING on a missing name fails with ERROR_FILE_NOT_FOUND",
                    OpenFile(MISSING_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING),
                    ERROR_FILE_NOT_FOUND);
    BeliefOpenFails("CreateFileA CREATE_NEW in a missing folder fails with ERROR_PATH_NOT_FOUND",
                    OpenFile(MISSING_FOLDER_NAME, GENERIC_WRITE, 0, CREATE_NEW), ERROR_PATH_NOT_FOUND);
    HANDLE file = OpenFile(FIRST_NAME, GENERIC_WRITE, 0, CREATE_NEW);
    Belief(file != INVALID_HANDLE_VALUE, "CreateFileA CREATE_NEW makes a new file");
    if (file != INVALID_HANDLE_VALUE) {
        BeliefEqual("a file made anew is empty", FileSize(file), 0);
        CloseHandle(file);
    }
    // The handle from the first CREATE_NEW is closed by now, so the refusal comes from the name
    // being taken and not from a sharing conflict.
    BeliefOpenFails("CreateFileA CREATE_NEW on an existing name fails with ERROR_FILE_EXISTS",
                    OpenFile(FIRST_NAME, GENERIC_WRITE, 0, CREATE_NEW), ERROR_FILE_EXISTS);
}

// The write in place: written, read back, cut, flushed, all through one handle.
static void WriteInPlace(void)
{
    HANDLE file = OpenFile(FIRST_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    Belief(file != INVALID_HANDLE_VALUE, "CreateFileA OPEN_EXISTING opens an existing file to read and write");
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = COUNT_PATTERN;
    Belief(WriteFile(file, BYTES, BYTE_COUNT, &written, nullptr) && written == BYTE_COUNT,
           "WriteFile writes every byte and counts them");
    // The first handle does share reading, so asking to read is no conflict. The clash is that
    // this open shares nothing while the first handle holds write access.
    BeliefOpenFails("a second open that shares nothing with a handle open to write fails with "
                    "ERROR_SHARING_VIOLATION",
                    OpenFile(FIRST_NAME, GENERIC_READ, 0, OPEN_EXISTING), ERROR_SHARING_VIOLATION);
    // The write left the position at 10, the end of the file; a read from there would give 0
    // bytes.
    BeliefEqual("SetFilePointer to the start returns 0", SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0);
    // One byte more than the file holds: the read asks for 11 and must count 10, which shows that
    // it stops at the end without failing.
    char read[BYTE_COUNT + 1];
    memset(read, PATTERN, sizeof(read));
    DWORD count = COUNT_PATTERN;
    Belief(ReadFile(file, read, sizeof(read), &count, nullptr) && count == BYTE_COUNT &&
               memcmp(read, BYTES, BYTE_COUNT) == 0,
           "ReadFile reads back what was written, as far as the file goes");
    // The read moved the position to 10 again. SetEndOfFile cuts wherever the position stands, so
    // it goes to 4 first and the size becomes 4.
    BeliefEqual("SetFilePointer returns the new position", SetFilePointer(file, CUT_AT, nullptr, FILE_BEGIN),
                CUT_AT);
    Belief(SetEndOfFile(file), "SetEndOfFile cuts the file at the position");
    BeliefEqual("GetFileInformationByHandle gives the cut size", FileSize(file), CUT_AT);
    Belief(FlushFileBuffers(file), "FlushFileBuffers on a handle open to write succeeds");
    BY_HANDLE_FILE_INFORMATION info;
    memset(&info, PATTERN, sizeof(info));
    Belief(GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1 &&
               (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0,
           "GetFileInformationByHandle gives one name and no read-only attribute for a new file");
    CloseHandle(file);
}

static void Attributes(void)
{
    Belief(SetFileAttributesA(FIRST_NAME, FILE_ATTRIBUTE_HIDDEN), "SetFileAttributesA sets the hidden attribute");
    HANDLE file = OpenFile(FIRST_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    Belief(file != INVALID_HANDLE_VALUE, "CreateFileA OPEN_EXISTING opens a hidden file to write");
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = COUNT_PATTERN;
        Belief(WriteFile(file, BYTES, BYTE_COUNT, &written, nullptr) && written == BYTE_COUNT,
               "WriteFile writes into a hidden file");
        CloseHandle(file);
    }
    Belief((GetFileAttributesA(FIRST_NAME) & FILE_ATTRIBUTE_HIDDEN) != 0,
           "a hidden file written in place stays hidden");
    // The call replaces the whole attribute set, so hidden goes as read-only comes.
    Belief(SetFileAttributesA(FIRST_NAME, FILE_ATTRIBUTE_READONLY), "SetFileAttributesA sets read-only");
    // Asks only to read, because write access to a read-only file is refused.
    file = OpenFile(FIRST_NAME, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    Belief(file != INVALID_HANDLE_VALUE, "CreateFileA opens a read-only file to read");
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        memset(&info, PATTERN, sizeof(info));
        Belief(GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0,
               "GetFileInformationByHandle gives the read-only attribute");
        CloseHandle(file);
    }
    Belief(!DeleteFileA(FIRST_NAME), "DeleteFileA refuses a read-only file");
    BeliefEqual("DeleteFileA on a read-only file fails with ERROR_ACCESS_DENIED", GetLastError(),
                ERROR_ACCESS_DENIED);
    // Without this the file stays read-only and the closing DeleteFileA in Beliefs_Files would be
    // refused.
    Belief(SetFileAttributesA(FIRST_NAME, FILE_ATTRIBUTE_NORMAL), "SetFileAttributesA clears the attributes");
}

static void MovesAndTemporaryNames(void)
{
    char temp[MAX_PATH];
    memset(temp, PATTERN, sizeof(temp));
    UINT number = GetTempFileNameA(".", "omb", 0, temp);
    Belief(number != 0 && GetFileAttributesA(temp) != INVALID_FILE_ATTRIBUTES,
           "GetTempFileNameA with unique 0 makes the file it names");
    // On failure temp may still be all pattern with no closing zero, so it is used as a name only
    // after success.
    if (number != 0) {
        HANDLE file = OpenFile(temp, GENERIC_WRITE, 0, OPEN_EXISTING);
        Belief(file != INVALID_HANDLE_VALUE, "the file GetTempFileNameA made opens with OPEN_EXISTING");
        if (file != INVALID_HANDLE_VALUE) {
            BeliefEqual("the file GetTempFileNameA made is empty", FileSize(file), 0);
            // This handle shares nothing, so the moves below need it closed.
            CloseHandle(file);
        }
        Belief(!MoveFileA(temp, FIRST_NAME), "MoveFileA onto an existing name fails");
        BeliefEqual("MoveFileA onto an existing name fails with ERROR_ALREADY_EXISTS", GetLastError(),
                    ERROR_ALREADY_EXISTS);
        Belief(MoveFileA(temp, SECOND_NAME), "MoveFileA to a free name moves the file");
        Belief(GetFileAttributesA(temp) == INVALID_FILE_ATTRIBUTES, "the moved file's old name is gone");
    }
    // Also shows that the move arrived, since the start of the run removed any older file of this
    // name. The next delete relies on this one having emptied the name.
    Belief(DeleteFileA(SECOND_NAME), "DeleteFileA removes a file");
    Belief(!DeleteFileA(SECOND_NAME), "DeleteFileA on a missing name fails");
    BeliefEqual("DeleteFileA on a missing name fails with ERROR_FILE_NOT_FOUND", GetLastError(),
                ERROR_FILE_NOT_FOUND);
}

void Beliefs_Files(void)
{
    // Left by a run that was cut short.
    SetFileAttributesA(FIRST_NAME, FILE_ATTRIBUTE_NORMAL);
    // Works on a leftover only because the attributes were cleared first: a run stopped inside
    // Attributes can leave the file read-only. The results go unchecked, as normally neither name
    // exists.
    DeleteFileA(FIRST_NAME);
    DeleteFileA(SECOND_NAME);
    NamesAndDispositions();
    WriteInPlace();
    Attributes();
    MovesAndTemporaryNames();
    Belief(DeleteFileA(FIRST_NAME), "DeleteFileA removes the checks' file");
}
