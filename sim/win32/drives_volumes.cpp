// The drive letters, their volume devices and the pass-through requests sent
// to them: sim/drives/ answers, front_answers.h says what the caller sees.
#include "machine_state.h"

#include "front_answers.h"

#include <algorithm>
#include <cstring>

namespace sim {

// GetDriveTypeA hands out the fixture's driveType without translating it, which is right only
// while both sets of numbers agree. A difference stops the build here.
static_assert(SIMFIXTURE_DRIVE_UNKNOWN == DRIVE_UNKNOWN && SIMFIXTURE_DRIVE_NO_ROOT_DIR == DRIVE_NO_ROOT_DIR &&
                  SIMFIXTURE_DRIVE_REMOVABLE == DRIVE_REMOVABLE && SIMFIXTURE_DRIVE_FIXED == DRIVE_FIXED &&
                  SIMFIXTURE_DRIVE_REMOTE == DRIVE_REMOTE && SIMFIXTURE_DRIVE_CDROM == DRIVE_CDROM &&
                  SIMFIXTURE_DRIVE_RAMDISK == DRIVE_RAMDISK,
              "drive_type names GetDriveTypeA's answers");

namespace {

char UpperLetter(char letter)
{
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

} // namespace

// Drive letters name the same drive in either case, as on Windows ("d:\", "\\.\d:").
SimPassThroughDrive* FindDriveLocked(SimFixture& fixture, char letter)
{
    // Only the letter asked for is turned into upper case, so the fixture must hold its letters in
    // upper case to be found. The pointer leads into the fixture itself: CreateFileA counts its
    // opens through it, and DeviceIoControl lets the drive behind it answer.
    for (int i = 0; i < fixture.driveCount; i++) {
        if (fixture.drives[i].letter == UpperLetter(letter)) {
            return &fixture.drives[i];
        }
    }
    return nullptr;
}

// The drive list as Windows gives it: root strings by letter.
Bytes DriveList(const SimFixture& fixture)
{
    std::string letters;
    for (int i = 0; i < fixture.driveCount; i++) {
        letters.push_back(fixture.drives[i].letter);
    }
    std::sort(letters.begin(), letters.end());
    // With no drives the list has no bytes at all, not even a closing null, and
    // GetLogicalDriveStringsA tells that case by empty().
    return letters.empty() ? Bytes() : DriveStrings(letters);
}

} // namespace sim

// --- KERNEL32: drives and device files ----------------------------------------

DWORD WINAPI GetLogicalDriveStringsA(DWORD bufferLength, LPSTR buffer)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetLogicalDriveStringsA";
    call.args = {bufferLength, sim::AsNumber(buffer)};
    DWORD result = 0;
    const SimFixture& fixture = *TheMachine().fixture;
    if (fixture.driveStringsGiven) {
        // Raw bytes are delivered as far as they fit, as given.
        size_t size = static_cast<size_t>(fixture.driveStringsLength);
        size_t n = std::min<size_t>(bufferLength, size);
        if (buffer != nullptr && n > 0) {
            std::memcpy(buffer, fixture.driveStrings, n);
        }
        // The answer leaves out the last byte, the closing null, and comes from the full given
        // length even when fewer bytes were copied: 9 given bytes answer 8, also for a buffer of
        // 4. The test for 0 keeps the subtraction from wrapping.
        result = size == 0 ? 0 : static_cast<DWORD>(size - 1);
    } else {
        sim::Bytes list = sim::DriveList(fixture);
        if (list.empty()) {
            result = 0;
        } else if (list.size() > bufferLength || buffer == nullptr) {
            result = static_cast<DWORD>(list.size()); // too small: the size needed, nothing written
        } else {
            // Success counts the bytes without the closing null, while the branch above counts it.
            // A list of 9 bytes answers 8 when it fits and 9 when the buffer holds 8, so the
            // caller can tell the two apart by comparing the answer with its buffer length.
            std::memcpy(buffer, list.data(), list.size());
            result = static_cast<DWORD>(list.size() - 1);
        }
    }
    call.result = result;
    sim::RecordCall(TheMachine().state, std::move(call));
    return result;
}

UINT WINAPI GetDriveTypeA(LPCSTR rootPath)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetDriveTypeA";
    call.text = rootPath != nullptr ? rootPath : "";
    // This answer stands for a null path, for a path of another shape and for a letter the fixture
    // does not have.
    UINT result = DRIVE_NO_ROOT_DIR;
    // "X:\", or "X:" without the backslash, which Windows takes for the root too.
    const std::string& root = call.text;
    if ((root.size() == 3 && root[1] == ':' && root[2] == '\\') || (root.size() == 2 && root[1] == ':')) {
        if (const SimPassThroughDrive* d = sim::FindDriveLocked(*TheMachine().fixture, root[0])) {
            result = d->driveType;
        }
    }
    call.result = result;
    sim::RecordCall(TheMachine().state, std::move(call));
    return result;
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "CreateFileA";
    call.text = fileName != nullptr ? fileName : "";
    call.args = {desiredAccess, shareMode, sim::AsNumber(attributes), creationDisposition, flagsAndAttributes,
                 sim::AsNumber(templateFile)};
    HANDLE result = INVALID_HANDLE_VALUE;
    const std::string& path = call.text;
    // Anything outside the device namespace is a host file. OpenHostFile records the call and sets
    // its result itself, so this path must not reach the RecordCall below, or the call would be
    // listed twice.
    if (path.compare(0, 4, "\\\\.\\") != 0) {
        return sim::OpenHostFile(call, desiredAccess, shareMode, creationDisposition);
    }
    // Exactly six characters, such as "\\.\D:", with the letter at index 4. A trailing backslash
    // makes seven, and the open then fails with INVALID_HANDLE_VALUE but is still recorded.
    if (path.size() == 6 && path.compare(0, 4, "\\\\.\\") == 0 && path[5] == ':' &&
        creationDisposition == OPEN_EXISTING) {
        SimPassThroughDrive* d = sim::FindDriveLocked(*TheMachine().fixture, path[4]);
        // volumeFailures is the number of opens that fail before one succeeds: with 2, the first
        // and second raise volumeOpens to 1 and 2 and fail, and the third makes it 3 and opens.
        // SIMDRIVE_ALWAYS is tested first, so those opens are not counted.
        bool opens = d != nullptr && !(d->volumeFailures == SIMDRIVE_ALWAYS || ++d->volumeOpens <= d->volumeFailures);
        if (opens) {
            sim::HandleObject object;
            object.driveLetter = d->letter;
            object.path = path;
            result = sim::NewHandle(TheMachine().state, object);
        }
    }
    call.result = sim::AsNumber(result);
    sim::RecordCall(TheMachine().state, std::move(call));
    return result;
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    sim::State& st = TheMachine().state;
    Call call;
    call.function = "DeviceIoControl";
    call.args = {sim::AsNumber(device),   ioControlCode,    sim::AsNumber(inBuffer),      inBufferSize,
                 sim::AsNumber(outBuffer), outBufferSize, sim::AsNumber(bytesReturned), sim::AsNumber(overlapped)};
    // The request is copied before it is carried out. Input and output are the same buffer in a
    // pass-through request, and the status and lengths are written back into it further down.
    if (inBuffer != nullptr) {
        const uint8_t* in = static_cast<const uint8_t*>(inBuffer);
        call.block.assign(in, in + inBufferSize);
    }
    BOOL result = FALSE;
    sim::HandleObject* object = sim::FindHandle(st, device);
    if (object == nullptr || object->isEvent) {
        st.problems.push_back("DeviceIoControl on a handle that is not an open device");
    } else {
        call.text = object->path;
    }
    SCSI_PASS_THROUGH_DIRECT* sptd = nullptr;
    if (inBuffer != nullptr && inBufferSize >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        const SCSI_PASS_THROUGH_DIRECT* sent = static_cast<const SCSI_PASS_THROUGH_DIRECT*>(inBuffer);
        // CdbLength comes from the caller, so it is cut to the size of the Cdb array before the
        // command bytes are copied.
        size_t cdbLength = std::min<size_t>(sent->CdbLength, sizeof(sent->Cdb));
        call.cdb.assign(sent->Cdb, sent->Cdb + cdbLength);
    }
    if (outBuffer != nullptr && outBufferSize >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(outBuffer);
    }
    SimPassThroughDrive* d = object != nullptr && !object->isEvent
                                 ? sim::FindDriveLocked(*TheMachine().fixture, object->driveLetter)
                                 : nullptr;
    // A request is carried out only with one buffer for both directions, large enough for the
    // record, and on a drive that does not refuse it. Otherwise the call answers FALSE and leaves
    // the caller's record and bytesReturned as they were.
    if (d != nullptr && ioControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT && sptd != nullptr &&
        inBuffer == outBuffer && !SimPassThrough_Refuses(&d->drive)) {
        // The sense area lies in the caller's record, where SenseInfoOffset says.
        unsigned char* senseArea = nullptr;
        int senseRoom = sptd->SenseInfoLength;
        if (senseRoom > 0) {
            // The sum is made in 64 bits because SenseInfoOffset is a full 32-bit number. An
            // offset of 0xFFFFFFF0 with 32 bytes of sense gives 0x100000010 and is caught; in 32
            // bits it would wrap to 0x10 and seem to fit.
            if (static_cast<uint64_t>(sptd->SenseInfoOffset) + static_cast<uint64_t>(senseRoom) > outBufferSize) {
                st.problems.push_back("pass-through sense area outside the request record");
                senseRoom = 0;
            } else {
                senseArea = static_cast<unsigned char*>(outBuffer) + sptd->SenseInfoOffset;
            }
        }
        SimAnswer answer;
        SimDrive_Answer(&d->drive, sptd->Cdb, std::min<int>(sptd->CdbLength, sizeof(sptd->Cdb)),
                        sptd->DataTransferLength, &answer);
        // The drive has already answered, so only the delivery of its data is dropped. The request
        // still completes, with the mistake noted among the problems.
        if (answer.length > 0 && sptd->DataBuffer == nullptr) {
            st.problems.push_back("pass-through request with a null DataBuffer");
            answer.length = 0;
        }
        SimPassThroughResult done;
        SimPassThrough_Complete(&answer, static_cast<unsigned char*>(sptd->DataBuffer), senseArea, senseRoom, &done);
        // Carried out, whatever the drive's status: TRUE, and the status for the caller to judge.
        sptd->ScsiStatus = static_cast<UCHAR>(done.scsiStatus);
        sptd->DataTransferLength = static_cast<ULONG>(done.dataTransferLength);
        sptd->SenseInfoLength = static_cast<UCHAR>(done.senseInfoLength);
        if (bytesReturned != nullptr) {
            *bytesReturned = sizeof(SCSI_PASS_THROUGH_DIRECT);
        }
        result = TRUE;
    }
    call.result = static_cast<uint64_t>(result);
    sim::RecordCall(st, std::move(call));
    return result;
}
