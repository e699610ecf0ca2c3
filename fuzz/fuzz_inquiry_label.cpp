// Fuzz target: a device's INQUIRY answer, through the device name into a
// caller's buffer of any size, and the drive-list label made from it.
//
// Input: a mode byte, two bytes of label buffer size, one byte of device
// number, then the answer the device sends (the transport cuts it to the
// declared transfer length: 36 bytes over ASPI, 512 over pass-through).
//   mode bit 0     transport: 0 ASPI (polled), 1 pass-through
//   mode bit 1     ASPI: the request stays pending for 1 to 4 polls (bits 2-3)
//   mode bit 4     ASPI: the request ends with an error status (the name is still read)
//   mode bit 5     pass-through: the volume device does not open
//   mode bit 6     pass-through: DeviceIoControl fails
//   label size     1 + (byte 1 | byte 2 << 8) % 300
//   device number  1 + byte 3 % 26
//
// Checked: the name is terminated within the caller's buffer (which is
// exactly its size on the heap, so that any write past it is seen) and is
// what the label rule gives for the bytes the device wrote, cut to fit; a
// request that fails leaves the buffer untouched; the drive-list label is
// terminated within its DRIVE_LABEL_SIZE bytes and reads "NN) name", the
// name cut to the label's room.
#include "fuzz_common.h"

#include "drive_label.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using fuzzsupport::ByteAt;

namespace {

const size_t kDataSize = 512;
const size_t kAspiLength = 36;
const size_t kNameBufferSize = 200;
const uint8_t kUntouched = 0xA5;

// The label rule on what the device wrote, behind zeros, for a buffer of size bytes.
std::string ModelName(const sim::Bytes& answer, size_t delivered, size_t size)
{
    uint8_t buffer[kDataSize];
    std::memset(buffer, 0, sizeof(buffer));
    size_t n = answer.size() < delivered ? answer.size() : delivered;
    if (n > 0) {
        std::memcpy(buffer, answer.data(), n);
    }
    int count = static_cast<int>(buffer[4]) - 3;
    size_t p = 8;
    while (p < kDataSize && buffer[p] < 0x20) {
        p++;
    }
    std::string name;
    while (static_cast<int>(name.size()) < count && name.size() + 1 < size && p < kDataSize &&
           buffer[p] != 0) {
        name += static_cast<char>(buffer[p++]);
    }
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t mode = ByteAt(data, size, 0);
    const bool aspi = (mode & 0x01) == 0;
    const bool pending = (mode & 0x02) != 0;
    const int polls = 1 + ((mode >> 2) & 0x03);
    const bool errorStatus = (mode & 0x10) != 0;
    const bool noOpen = (mode & 0x20) != 0;
    const bool ioctlFails = (mode & 0x40) != 0;
    const size_t labelSize =
        1 + ((static_cast<size_t>(ByteAt(data, size, 1)) | static_cast<size_t>(ByteAt(data, size, 2)) << 8) % 300);
    const int number = 1 + ByteAt(data, size, 3) % 26;
    const sim::Bytes answer = fuzzsupport::Tail(data, size, 4, 2 * kDataSize);

    fuzzsupport::FreshMachine();
    if (aspi) {
        sim::InstallAspi(1);
        sim::AspiDevice device;
        device.inquiry = answer;
        device.pending = pending;
        device.pollsBeforeCompletion = polls;
        device.finalStatus = errorStatus ? sim::kStatusError : SS_COMP;
        sim::AddAspiDevice(device);
    } else {
        sim::Drive drive;
        drive.letter = 'E';
        drive.inquiry = answer;
        drive.opens = !noOpen;
        drive.ioctlResult = ioctlFails ? FALSE : TRUE;
        sim::AddDrive(drive);
    }
    FUZZ_CHECK(CDIF_Init() == 1, "CDIF_Init with one device");
    (void)CDIF_SelectDevice(0);

    const bool answered = aspi || (!noOpen && !ioctlFails);
    const size_t delivered = aspi ? kAspiLength : kDataSize;

    // A caller's buffer of any size: exactly that many bytes, none of them a NUL.
    std::unique_ptr<char[]> label(new char[labelSize]);
    std::memset(label.get(), kUntouched, labelSize);
    CDIF_GetDeviceName(label.get(), static_cast<int>(labelSize));
    if (answered) {
        FUZZ_CHECK(std::memchr(label.get(), 0, labelSize) != nullptr, "name terminated within its buffer");
        FUZZ_CHECK(ModelName(answer, delivered, labelSize) == label.get(), "name as the label rule gives it");
    } else {
        for (size_t i = 0; i < labelSize; i++) {
            FUZZ_CHECK(static_cast<uint8_t>(label[i]) == kUntouched, "failed request leaves the buffer as it was");
        }
    }

    // As the drive list does it: an emptied 200-byte name, then the label.
    std::unique_ptr<char[]> name(new char[kNameBufferSize]);
    std::memset(name.get(), kUntouched, kNameBufferSize);
    name[0] = 0;
    CDIF_GetDeviceName(name.get(), static_cast<int>(kNameBufferSize));
    FUZZ_CHECK(std::memchr(name.get(), 0, kNameBufferSize) != nullptr, "name terminated within 200 bytes");
    const std::string expectedName = answered ? ModelName(answer, delivered, kNameBufferSize) : std::string();
    FUZZ_CHECK(expectedName == name.get(), "200-byte name as the label rule gives it");

    std::unique_ptr<char[]> driveLabel(new char[DRIVE_LABEL_SIZE]);
    std::memset(driveLabel.get(), kUntouched, DRIVE_LABEL_SIZE);
    FormatDriveLabel(driveLabel.get(), number, name.get());
    FUZZ_CHECK(std::memchr(driveLabel.get(), 0, DRIVE_LABEL_SIZE) != nullptr, "label terminated within its buffer");
    char expectedLabel[DRIVE_LABEL_SIZE + 8];
    std::snprintf(expectedLabel, sizeof(expectedLabel), "%02d) %s", number,
                  expectedName.substr(0, DRIVE_LABEL_SIZE - 5).c_str());
    FUZZ_CHECK(std::strcmp(expectedLabel, driveLabel.get()) == 0, "label is the number and the name, cut to fit");

    CDIF_Shutdown();
    fuzzsupport::CheckMachineClean();
    return 0;
}
