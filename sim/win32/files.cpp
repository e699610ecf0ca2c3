// The host's files as KERNEL32 shows them: by name (temporary names, moves,
// deletes, attributes) and by handle (read, write, seek, flush), with the
// file faults a test sets.
#include "machine_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// --- KERNEL32: files -----------------------------------------------------------

namespace sim {
namespace {

// Per thread, as on Windows.
thread_local DWORD lastError = ERROR_SUCCESS;

// The Win32 error that Windows (and Wine, which maps the same way) gives for
// what the host's file system answered.
DWORD ErrorOf(int error)
{
    // GetTempFileNameA relies on EEXIST becoming ERROR_FILE_EXISTS to know that it should try the
    // next number. Errors not listed become ERROR_GEN_FAILURE.
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: // a folder in the way: Wine answers a move onto one with 5
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Records the call with its result and the error it leaves, and answers it.
template <class T>
T Answer(Call& call, T result, DWORD error)
{
    // The last error is set on success too, so a function that must leave it alone passes
    // lastError back in. The caller holds the mutex, and its Call is moved into the record here,
    // so it must not be read afterwards.
    lastError = error;
    call.result = static_cast<uint64_t>(result);
    RecordCall(TheMachine().state, std::move(call));
    return result;
}

// "<number in hex>.tmp", the end of a temporary name.
std::string HexName(unsigned number)
{
    // The longest text is 8 hex digits, ".tmp" and the null, 13 bytes in all, so 16 are enough.
    // The number 0x1F gives "1F.tmp", without leading zeros.
    char text[16];
    int length = std::snprintf(text, sizeof(text), "%X.tmp", number);
    return std::string(text, static_cast<size_t>(length));
}

// rename(2), also when it must not replace.
int Rename(const char* from, const char* to, bool replace)
{
    // RENAME_NOREPLACE makes the kernel check and rename in one step, failing with EEXIST. A
    // separate check beforehand would leave a gap in which the target could appear.
    return replace ? rename(from, to) : renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// A file counts as read-only when owner, group and others all lack write permission; one write bit
// is enough to make it writable. Folders never count, so callers need not sort them out first.
bool IsReadOnly(const struct stat& file)
{
    return !S_ISDIR(file.st_mode) && (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Shared by MoveFileA and MoveFileExA, which fill in both names and pass the fault set for them. A
// fault other than 0 is answered before the disk is touched, so both files stay as they are.
BOOL Move(Call& call, DWORD fault, bool replace)
{
    if (fault != 0) {
        return Answer(call, FALSE, fault);
    }
    // Windows refuses to replace a read-only file (Wine 8 replaces it).
    struct stat target;
    // This has to come before the rename: rename(2) goes by the permissions of the folder and
    // would replace a read-only target without complaint.
    if (replace && stat(call.newName.c_str(), &target) == 0 && IsReadOnly(target)) {
        return Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    if (Rename(call.text.c_str(), call.newName.c_str(), replace) != 0) {
        // A taken target name answers ERROR_ALREADY_EXISTS for a move, where ErrorOf would give
        // ERROR_FILE_EXISTS, the answer for creating a file.
        return Answer(call, FALSE, errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorOf(errno));
    }
    return Answer(call, TRUE, ERROR_SUCCESS);
}

} // namespace
} // namespace sim

// The call is put in the record like the others, but the last error stays as it is, so asking
// twice gives the same answer.
DWORD WINAPI GetLastError(void)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetLastError";
    call.result = sim::lastError;
    sim::RecordCall(TheMachine().state, std::move(call));
    return sim::lastError;
}

void WINAPI SetLastError(DWORD error)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetLastError";
    call.args = {error};
    sim::RecordCall(TheMachine().state, std::move(call));
    sim::lastError = error;
}

// Works in one of three ways: a folder path that is too long fails or follows Wine, a unique
// number other than 0 only builds a name, and 0 searches for a free name and creates the file. The
// answer is the number used, or 0 for failure.
UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    const sim::Config& cfg = TheMachine().config;
    sim::State& st = TheMachine().state;
    Call call;
    call.function = "GetTempFileNameA";
    call.text = pathName != nullptr ? pathName : "";
    call.args = {sim::AsNumber(prefixString), unique, sim::AsNumber(tempFileName)};
    struct stat folder;
    if (pathName == nullptr || tempFileName == nullptr || stat(pathName, &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        return sim::Answer(call, 0u, ERROR_DIRECTORY);
    }
    std::string stem = call.text;
    if (stem.empty() || stem.back() != '/') {
        stem += '/';
    }
    // At most three characters of the prefix are used, and a null prefix counts as empty: folder
    // "/tmp", prefix "backup" and number 0x1F give "/tmp/bac1F.tmp".
    stem += std::string(prefixString != nullptr ? prefixString : "").substr(0, 3);
    // MAX_PATH is 260, so a folder path of up to 246 characters passes. The 14 left over have room
    // for the slash, three prefix characters, four hex digits, ".tmp" and the null, which make 13.
    if (call.text.size() > MAX_PATH - 14) {
        if (!cfg.tempFileNumberedDespiteFailure) {
            return sim::Answer(call, 0u, ERROR_BUFFER_OVERFLOW);
        }
        // Wine 8 goes on: it makes an empty file under the name cut short and
        // a stray byte, and answers a name that is not that file's.
        st.tempNumber = st.tempNumber % 0xFFFFu + 1;
        std::string name = stem + sim::HexName(st.tempNumber);
        // Cut to 259 characters so that the name and its null fill at most the MAX_PATH bytes the
        // caller's buffer must have.
        std::string answered = name.substr(0, MAX_PATH - 1);
        std::memcpy(tempFileName, answered.c_str(), answered.size() + 1);
        // The file made loses the last two characters of the full name and gains one byte, so a
        // name ending in "1F.tmp" becomes one ending in "1F.t" and 0xE0. Whether the file could be
        // made does not change the answer.
        std::string made = name.substr(0, name.size() - 2) + "\xE0";
        int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            close(fd);
        }
        return sim::Answer(call, st.tempNumber, ERROR_INVALID_NAME);
    }
    // With a number from the caller, no file is created and none is looked for. Only the low 16
    // bits count: 0x12345 gives a name ending in "2345.tmp" and the answer 0x2345.
    if (unique != 0) {
        std::string name = stem + sim::HexName(unique & 0xFFFFu);
        if (name.size() >= MAX_PATH) {
            return sim::Answer(call, 0u, ERROR_FILENAME_EXCED_RANGE);
        }
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        return sim::Answer(call, unique & 0xFFFFu, sim::lastError);
    }
    // At most 0xFFFF tries, enough to go once through every number. The counter lives in the
    // machine's state, so the next call goes on after the last number tried.
    for (unsigned tries = 0; tries < 0xFFFFu; tries++) {
        st.tempNumber = st.tempNumber % 0xFFFFu + 1;
        std::string name = stem + sim::HexName(st.tempNumber);
        if (name.size() >= MAX_PATH) {
            return sim::Answer(call, 0u, ERROR_FILENAME_EXCED_RANGE);
        }
        // The name is written before the file is made, so the caller's buffer holds the last name
        // tried even when the call fails.
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        DWORD error = cfg.tempFileFails;
        if (error == 0) {
            // O_EXCL makes creating the file and claiming the name one step. The empty file stays
            // on the disk, which keeps the name taken for the caller.
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                close(fd);
                // Windows promises nothing about the last error on success; it stays as it was.
                return sim::Answer(call, st.tempNumber, sim::lastError);
            }
            error = sim::ErrorOf(errno);
        }
        // Only a name already taken leads to another try. Any other error ends the search, with 0
        // or, where the test asks for it, with the number despite the failure.
        if (error != ERROR_FILE_EXISTS) {
            return sim::Answer(call, cfg.tempFileNumberedDespiteFailure ? st.tempNumber : 0u, error);
        }
    }
    return sim::Answer(call, 0u, ERROR_FILE_EXISTS);
}

BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "MoveFileExA";
    call.text = existingFileName != nullptr ? existingFileName : "";
    call.newName = newFileName != nullptr ? newFileName : "";
    call.args = {flags};
    // Of the flags only the replace bit has an effect; the others are just recorded. A move to
    // another file system therefore answers ERROR_NOT_SAME_DEVICE even when copying is allowed.
    return sim::Move(call, TheMachine().config.moveFileExFails, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
}

BOOL WINAPI MoveFileA(LPCSTR existingFileName, LPCSTR newFileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "MoveFileA";
    call.text = existingFileName != nullptr ? existingFileName : "";
    call.newName = newFileName != nullptr ? newFileName : "";
    return sim::Move(call, TheMachine().config.moveFileFails, false);
}

BOOL WINAPI DeleteFileA(LPCSTR fileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "DeleteFileA";
    call.text = fileName != nullptr ? fileName : "";
    // The fault hits one file only, and its name must match the caller's text exactly; another
    // spelling of the same path is deleted normally.
    if (TheMachine().config.deleteFileFails != 0 && call.text == TheMachine().config.deleteFileRefused) {
        return sim::Answer(call, FALSE, TheMachine().config.deleteFileFails);
    }
    // Windows and Wine refuse to remove a read-only file, whatever the folder allows.
    struct stat file;
    // unlink(2) looks at the folder's permissions and not the file's, so without this check a
    // read-only file would be removed.
    if (stat(call.text.c_str(), &file) == 0 && sim::IsReadOnly(file)) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    if (unlink(call.text.c_str()) != 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    return sim::Answer(call, TRUE, ERROR_SUCCESS);
}

// --- KERNEL32: files by handle ------------------------------------------------

namespace sim {
namespace {

// Device and inode together name the file itself, so two paths that lead to it through links
// compare equal, and attributes kept under this key follow it through a rename.
std::pair<uint64_t, uint64_t> FileId(const struct stat& file)
{
    return std::make_pair(static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino));
}

// As Wine maps them: a file without any write permission is read-only; the
// hidden and system attributes are the file's own.
DWORD AttributesOf(const State& st, const struct stat& file)
{
    // The parts are joined bit by bit: a hidden file without write permission gets 0x20 for
    // archive, 0x01 for read-only and 0x02 for hidden, 0x23 in all.
    DWORD attributes = S_ISDIR(file.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (IsReadOnly(file)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    auto it = st.dosAttributes.find(FileId(file));
    return it == st.dosAttributes.end() ? attributes : attributes | it->second;
}

// The error for a name that is not there: its folder missing, or the name.
DWORD MissingError(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    // The folder is what stands before the last slash: "a/b/c.txt" gives "a/b", "c.txt" the
    // current folder and "/c.txt" the root, which would otherwise come out as an empty string.
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat parent;
    return stat(folder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                          : ERROR_PATH_NOT_FOUND;
}

// Another handle of the same file refuses to share what this open asks, or
// this open refuses to share what the other one has.
bool SharingViolated(const State& st, const struct stat& file, DWORD access, DWORD share)
{
    // Events and volume handles have no descriptor and are passed over. The others are compared by
    // FileId, so a second name for the same file is noticed too.
    for (const auto& entry : st.handles) {
        const HandleObject& other = entry.second;
        struct stat otherFile;
        if (other.fd < 0 || fstat(other.fd, &otherFile) != 0 || FileId(otherFile) != FileId(file)) {
            continue;
        }
        // The check goes both ways. If a file is open for reading and shares only reading, an open
        // for writing fails on the second test; if it is open for writing, a new open that shares
        // only reading fails on the fourth.
        if (((access & GENERIC_READ) != 0 && (other.share & FILE_SHARE_READ) == 0) ||
            ((access & GENERIC_WRITE) != 0 && (other.share & FILE_SHARE_WRITE) == 0) ||
            ((other.access & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) ||
            ((other.access & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0)) {
            return true;
        }
    }
    return false;
}

// The counterpart of Answer for handles, which are pointers and need AsNumber to become a number.
// The Call is moved away here as well.
HANDLE AnswerHandle(Call& call, HANDLE result, DWORD error)
{
    lastError = error;
    call.result = AsNumber(result);
    RecordCall(TheMachine().state, std::move(call));
    return result;
}

// The open file behind a handle, or null (the call answers ERROR_INVALID_HANDLE).
HandleObject* FindFile(HANDLE handle, Call& call)
{
    // The handle goes in front of the arguments already there, so a caller must set its own
    // arguments before calling this. That keeps the handle first in the record, where CountCalls
    // with a first argument looks.
    call.args.insert(call.args.begin(), AsNumber(handle));
    HandleObject* object = FindHandle(TheMachine().state, handle);
    if (object == nullptr || object->fd < 0) {
        TheMachine().state.problems.push_back(call.function + " on a handle that is no open file");
        return nullptr;
    }
    call.text = object->path;
    return object;
}

// Room on the disk for a file of this size to become newSize; taken when it
// fits, given back when the file shrinks.
bool TakeRoom(int64_t size, int64_t newSize)
{
    int64_t& room = TheMachine().config.diskRoom;
    // A negative diskRoom means a disk without limit. Otherwise, with 100 bytes of room, growing a
    // file from 50 to 120 takes 70 and leaves 30, and shrinking it back to 50 returns the 70. A
    // refused request leaves the room unchanged.
    if (room < 0) {
        return true;
    }
    if (newSize - size > room) {
        return false;
    }
    room -= newSize - size;
    return true;
}

} // namespace

// Expects the mutex held and the function name, path and arguments already in the Call. Every way
// out goes through AnswerHandle, which records it. The refusals come before open(2), so a refused
// call neither creates nor empties a file.
HANDLE OpenHostFile(Call& call, DWORD access, DWORD share, DWORD disposition)
{
    const Config& cfg = TheMachine().config;
    const std::string& path = call.text;
    // A path listed here behaves as if another program held it, whether or not the file exists.
    // The text must match exactly.
    if (cfg.heldOpen.count(path) != 0) {
        return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION);
    }
    // Through a symbolic link to the file it leads to, as Windows and Wine open.
    struct stat file;
    bool exists = stat(path.c_str(), &file) == 0;
    if (!exists) {
        DWORD missing = MissingError(path);
        // A missing folder fails with every disposition. A missing file in an existing folder
        // fails only for the two dispositions that need an old file; the other ones go on to
        // create it.
        if (missing == ERROR_PATH_NOT_FOUND || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            return AnswerHandle(call, INVALID_HANDLE_VALUE, missing);
        }
        if (cfg.tempFileFails != 0) { // the folder takes no new file
            return AnswerHandle(call, INVALID_HANDLE_VALUE, cfg.tempFileFails);
        }
    } else {
        // Emptying a file counts as writing even when only read access is asked for, so a
        // read-only file is protected from TRUNCATE_EXISTING and CREATE_ALWAYS too.
        bool writes = (access & GENERIC_WRITE) != 0 || disposition == TRUNCATE_EXISTING || disposition == CREATE_ALWAYS;
        if (disposition == CREATE_NEW) {
            return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_FILE_EXISTS);
        }
        if (S_ISDIR(file.st_mode) || (writes && IsReadOnly(file) && !cfg.readOnlyOpensForWriting)) {
            return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED);
        }
        // Must stay ahead of open(2), because O_TRUNC would empty a file that another handle
        // refuses to share.
        if (SharingViolated(TheMachine().state, file, access, share)) {
            return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION);
        }
    }
    // Access without GENERIC_WRITE opens for reading, also when neither right is asked for.
    // ReadFile and WriteFile check the access kept with the handle, not these flags.
    int flags = (access & GENERIC_WRITE) == 0 ? O_RDONLY : ((access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY);
    switch (disposition) {
    case CREATE_NEW:
        // O_EXCL makes the open fail if the file has appeared since the stat above.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    default:
        TheMachine().state.problems.push_back("CreateFileA with an unknown disposition");
        return AnswerHandle(call, INVALID_HANDLE_VALUE, ERROR_GEN_FAILURE);
    }
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return AnswerHandle(call, INVALID_HANDLE_VALUE, ErrorOf(errno));
    }
    HandleObject object;
    object.path = path;
    object.fd = fd;
    object.access = access;
    object.share = share;
    HANDLE result = NewHandle(TheMachine().state, object);
    // The open succeeded, and the last error only tells the caller that the file was there before.
    // OPEN_EXISTING and TRUNCATE_EXISTING leave ERROR_SUCCESS, since for them an old file is a
    // matter of course.
    bool opensOld = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    return AnswerHandle(call, result, opensOld ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

} // namespace sim

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "ReadFile";
    call.args = {toRead, sim::AsNumber(overlapped)};
    // The count is cleared before any check, so a call that fails does not leave an old number
    // with the caller.
    if (read != nullptr) {
        *read = 0;
    }
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    if ((object->access & GENERIC_READ) == 0) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    // The leading :: is needed because the parameter named read hides the function. At the end of
    // the file n is 0, and the call still succeeds with a count of 0, which is how the caller sees
    // the end.
    ssize_t n = ::read(object->fd, buffer, toRead);
    if (n < 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    *read = static_cast<DWORD>(n);
    return sim::Answer(call, TRUE, ERROR_SUCCESS);
}

BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "WriteFile";
    call.args = {toWrite, sim::AsNumber(overlapped)};
    if (written != nullptr) {
        *written = 0;
    }
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    if ((object->access & GENERIC_WRITE) == 0) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    struct stat now;
    fstat(object->fd, &now);
    int64_t position = lseek(object->fd, 0, SEEK_CUR);
    int64_t size = now.st_size;
    int64_t end = position + toWrite;
    // A disk that fills part-way: the bytes that fit are written, then the call fails.
    DWORD fits = toWrite;
    bool full = false;
    int64_t& room = TheMachine().config.diskRoom;
    // Only growth beyond the present size needs room; bytes that overwrite old ones do not. With
    // size 100, position 80, 50 bytes to write and 10 of room, the end is 130 and cut is 20, so 30
    // bytes go out: 20 over old data and 10 new.
    if (room >= 0 && end > size && end - size > room) {
        int64_t cut = end - size - room;
        // cut can exceed the whole request when the position lies far past the end: size 100,
        // position 200, 10 bytes and 50 of room give a cut of 60. The comparison keeps the
        // subtraction from going below zero.
        fits = cut >= toWrite ? 0 : static_cast<DWORD>(toWrite - cut);
        full = true;
    }
    ssize_t n = fits == 0 ? 0 : ::write(object->fd, buffer, fits);
    if (n < 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    // Room is charged after the write and by the count the host reports, so a short write does not
    // pay for bytes that were not written.
    sim::TakeRoom(size, std::max(size, position + n));
    *written = static_cast<DWORD>(n);
    // On a full disk the call fails although the bytes that fitted are in the file and the
    // position has moved past them; the written count says how many.
    return full ? sim::Answer(call, FALSE, ERROR_DISK_FULL) : sim::Answer(call, TRUE, ERROR_SUCCESS);
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetFilePointer";
    // Both halves are recorded with their sign, so a distance of -1 appears as 0xFFFFFFFFFFFFFFFF.
    // The high half is read now because the call later overwrites it with the new position.
    call.args = {static_cast<uint64_t>(static_cast<int64_t>(distance)),
                 distanceHigh != nullptr ? static_cast<uint64_t>(static_cast<int64_t>(*distanceHigh)) : 0u,
                 moveMethod};
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, INVALID_SET_FILE_POINTER, ERROR_INVALID_HANDLE);
    }
    // Without the high part, the distance is a signed 32-bit number.
    int64_t offset = distanceHigh != nullptr
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                static_cast<uint32_t>(distance))
                         : distance;
    // Any method other than FILE_BEGIN and FILE_CURRENT is taken as counting from the end.
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : (moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END);
    int64_t base = whence == SEEK_SET ? 0 : lseek(object->fd, 0, whence);
    if (base + offset < 0) {
        return sim::Answer(call, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK);
    }
    // The new position is absolute and comes back in two halves: 0x100000005 puts 1 in the high
    // part, if the caller gave one, and answers 5.
    int64_t at = lseek(object->fd, base + offset, SEEK_SET);
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<LONG>(at >> 32);
    }
    DWORD low = static_cast<DWORD>(at);
    // Where the low part looks like the failure, the last error tells success.
    return sim::Answer(call, low, low == INVALID_SET_FILE_POINTER ? NO_ERROR : sim::lastError);
}

BOOL WINAPI SetEndOfFile(HANDLE file)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetEndOfFile";
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    if ((object->access & GENERIC_WRITE) == 0) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    struct stat now;
    fstat(object->fd, &now);
    // The handle's current position becomes the new size, so a caller sets the size by seeking
    // first. The file shrinks or grows to it.
    int64_t position = lseek(object->fd, 0, SEEK_CUR);
    // Windows gives a file its space when it grows.
    if (!sim::TakeRoom(now.st_size, position)) {
        return sim::Answer(call, FALSE, ERROR_DISK_FULL);
    }
    // Added after FindFile so that it follows the handle in the record. A call refused for lack of
    // room is recorded with the handle alone.
    call.args.push_back(static_cast<uint64_t>(position));
    if (ftruncate(object->fd, position) != 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    return sim::Answer(call, TRUE, ERROR_SUCCESS);
}

BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "FlushFileBuffers";
    sim::HandleObject* object = sim::FindFile(file, call);
    if (object == nullptr) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    if ((object->access & GENERIC_WRITE) == 0) {
        return sim::Answer(call, FALSE, ERROR_ACCESS_DENIED);
    }
    // The fault is tested after the handle and access checks, so misuse of the handle is still
    // answered with its own error. fsync is not run in that case.
    if (TheMachine().config.flushFails != 0) {
        return sim::Answer(call, FALSE, TheMachine().config.flushFails);
    }
    if (fsync(object->fd) != 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    return sim::Answer(call, TRUE, ERROR_SUCCESS);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetFileInformationByHandle";
    sim::HandleObject* object = sim::FindFile(file, call);
    struct stat now;
    if (object == nullptr || fstat(object->fd, &now) != 0) {
        return sim::Answer(call, FALSE, ERROR_INVALID_HANDLE);
    }
    // Cleared first because only some fields are filled below; the three file times stay zero.
    std::memset(information, 0, sizeof(*information));
    information->dwFileAttributes = sim::AttributesOf(TheMachine().state, now);
    information->dwVolumeSerialNumber = static_cast<DWORD>(now.st_dev);
    // Sizes and file numbers are split into 32-bit halves: a file of 5 GiB, 0x140000000 bytes,
    // gives 1 in the high part and 0x40000000 in the low part.
    information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(now.st_size) >> 32);
    information->nFileSizeLow = static_cast<DWORD>(now.st_size);
    information->nNumberOfLinks = static_cast<DWORD>(now.st_nlink);
    information->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(now.st_ino) >> 32);
    information->nFileIndexLow = static_cast<DWORD>(now.st_ino);
    return sim::Answer(call, TRUE, sim::lastError);
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetFileAttributesA";
    call.text = fileName != nullptr ? fileName : "";
    struct stat file;
    // A null name was recorded as empty text, which stat does not find, so it ends here as well.
    if (stat(call.text.c_str(), &file) != 0) {
        return sim::Answer(call, INVALID_FILE_ATTRIBUTES, sim::MissingError(call.text));
    }
    return sim::Answer(call, sim::AttributesOf(TheMachine().state, file), sim::lastError);
}

BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetFileAttributesA";
    call.text = fileName != nullptr ? fileName : "";
    call.args = {attributes};
    struct stat file;
    if (stat(call.text.c_str(), &file) != 0) {
        return sim::Answer(call, FALSE, sim::MissingError(call.text));
    }
    // As Wine keeps them: read-only in the mode, the others beside the file.
    mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (file.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                               : (file.st_mode | S_IWUSR);
    // The mask removes the file type bits that stat puts in st_mode, since chmod takes only
    // permissions. Setting read-only turns 0644 into 0444; clearing it gives write permission back
    // to the owner alone, so 0444 becomes 0644. A folder's mode is left as it is.
    if (!S_ISDIR(file.st_mode) && chmod(call.text.c_str(), mode & 07777) != 0) {
        return sim::Answer(call, FALSE, sim::ErrorOf(errno));
    }
    // The stored bits are replaced, not added to, so passing neither hidden nor system clears
    // both. AttributesOf merges them back in when the attributes are read.
    TheMachine().state.dosAttributes[sim::FileId(file)] = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return sim::Answer(call, TRUE, sim::lastError);
}
