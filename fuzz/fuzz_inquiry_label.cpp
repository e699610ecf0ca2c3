// Fuzz target: a device's INQUIRY answer, through the device name into a
// caller's buffer of any size, and the drive-list label made from it; and
// the same bytes straight through the label parser.
//
// Input (fuzz_input.h): the header of the device, its front's faults and
// its drive; three bytes of its own, the label buffer size
// (1 + (byte 0 | byte 1 << 8) % 300) and the device number (1 + byte 2 % 26);
// then what a failing READ TOC attempt transfers, then the INQUIRY answer
// (the drive cuts it to the declared transfer length: 36 bytes over ASPI,
// 512 over pass-through). The drive's completion takes effect after the
// device has been selected, so that the polled INQUIRY is pending, not the
// selection's READ TOC, which would end in real time.
//
// Checked: the name is terminated within the caller's buffer (which is
// exactly its size on the heap, so that any write past it is seen) and is
// what the label rule gives for the bytes the device wrote, cut to fit; over
// ASPI whatever the status, over pass-through only after GOOD; a request
// that fails there leaves the buffer untouched; the drive-list label is
// terminated within its DRIVE_LABEL_SIZE bytes and reads "NN) name", the
// name cut to the label's room. CDIF_ParseDeviceName is then given the
// answer as it came, in a buffer of exactly its size, with the caller's
// buffer of the chosen size.
#include "fuzz_common.h"

#include "drive_label.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const size_t kDataSize = 512;
const size_t kOwnBytes = 3;
const size_t kAspiLength = 36;
const size_t kNameBufferSize = 200;
const uint8_t kUntouched = 0xA5;

// The label rule on dataSize bytes, for a label buffer of size bytes.
std::string ModelLabel(const uint8_t* data, size_t dataSize, size_t size)
{
    int count = dataSize > 4 ? static_cast<int>(data[4]) - 3 : 0;
    size_t p = 8;
    while (p < dataSize && data[p] < 0x20) {
        p++;
    }
    std::string name;
    while (static_cast<int>(name.size()) < count && name.size() + 1 < size && p < dataSize && data[p] != 0) {
        name += static_cast<char>(data[p++]);
    }
    return name;
}

// The label rule on what the device wrote, behind zeros, for a buffer of size bytes.
std::string ModelName(const sim::Bytes& written, size_t size)
{
    uint8_t buffer[kDataSize];
    std::memset(buffer, 0, sizeof(buffer));
    size_t n = written.size() < kDataSize ? written.size() : kDataSize;
    if (n > 0) {
        std::memcpy(buffer, written.data(), n);
    }
    return ModelLabel(buffer, kDataSize, size);
}

const unsigned char kInquiry[6] = {0x12, 0, 0, 0, 0x24, 0};

// One INQUIRY on the model: whether the label rule runs, and on what. Over
// ASPI a pending request (pending, on the device's completion) is read
// whatever its final status; any other answer names the device only with
// SS_COMP, and a fault that is only returned never reaches the pending road.
bool PredictInquiry(FuzzDevice* model, bool pending, sim::Bytes* written)
{
    const bool aspi = !model->passThrough;
    if (!aspi && model->volumeFails) {
        written->clear();
        return false;
    }
    bool faulted = false;
    const bool good =
        fuzzsupport::PredictRequest(model, kInquiry, 6, aspi ? kAspiLength : kDataSize, written, &faulted);
    if (aspi) {
        return good || (pending && !(faulted && model->drive.aspiFaultUnwritten));
    }
    return good;
}

// The parser on the answer as it came, into a label buffer of exactly size bytes.
void CheckParse(const sim::Bytes& answer, size_t size)
{
    std::unique_ptr<uint8_t[]> data(new uint8_t[answer.size()]);
    if (!answer.empty()) {
        std::memcpy(data.get(), answer.data(), answer.size());
    }
    std::unique_ptr<char[]> label(new char[size]);
    std::memset(label.get(), kUntouched, size);
    CDIF_ParseDeviceName(data.get(), static_cast<int>(answer.size()), label.get(), static_cast<int>(size));
    FUZZ_CHECK(std::memchr(label.get(), 0, size) != nullptr, "parsed label terminated within its buffer");
    FUZZ_CHECK(ModelLabel(data.get(), answer.size(), size) == label.get(), "parsed label as the rule gives it");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzDevice device; // for its size
    FuzzDecodeHeader(data, size, &device);
    SimDrive& drive = device.drive;
    const bool aspi = !device.passThrough;
    const size_t labelSize = 1 + ((static_cast<size_t>(FuzzByteAt(data, size, FUZZ_HEADER_SIZE)) |
                                   static_cast<size_t>(FuzzByteAt(data, size, FUZZ_HEADER_SIZE + 1)) << 8) %
                                  300);
    const int number = 1 + FuzzByteAt(data, size, FUZZ_HEADER_SIZE + 2) % 26;
    sim::Bytes failureData;
    sim::Bytes answer;
    fuzzsupport::SplitAnswers(data, size, kOwnBytes, 2 * kDataSize, &failureData, &answer);
    sim::PutAnswer(failureData, drive.tocFailureData, &drive.tocFailureDataLength);
    sim::PutAnswer(answer, drive.inquiry, &drive.inquiryLength);
    const int completion = drive.completion;
    drive.completion = SIMDRIVE_COMPLETION_IMMEDIATE;

    fuzzsupport::FreshMachine();
    fuzzsupport::InstallDevice(device);
    FUZZ_CHECK(CDIF_Init() == 1, "CDIF_Init with one device");
    (void)CDIF_SelectDevice(0);
    if (aspi) {
        sim::FindAspiDevice(0, 0, 0)->drive.completion = completion;
    }

    // The model takes the selection's requests as the machine did.
    static FuzzDevice model; // for its size
    model = device;
    bool read = false;
    sim::Bytes ignored;
    (void)fuzzsupport::PredictSelection(&model, &read, &ignored);
    sim::Bytes written;
    const bool pending = aspi && completion == SIMDRIVE_COMPLETION_PENDING;
    const bool answered = PredictInquiry(&model, pending, &written);

    // A caller's buffer of any size: exactly that many bytes, none of them a NUL.
    std::unique_ptr<char[]> label(new char[labelSize]);
    std::memset(label.get(), kUntouched, labelSize);
    CDIF_GetDeviceName(label.get(), static_cast<int>(labelSize));
    if (answered) {
        FUZZ_CHECK(std::memchr(label.get(), 0, labelSize) != nullptr, "name terminated within its buffer");
        FUZZ_CHECK(ModelName(written, labelSize) == label.get(), "name as the label rule gives it");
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
    const bool answeredAgain = PredictInquiry(&model, pending, &written);
    const std::string expectedName = answeredAgain ? ModelName(written, kNameBufferSize) : std::string();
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

    CheckParse(answer, labelSize);
    fuzzsupport::FreshMachine();
    return 0;
}
