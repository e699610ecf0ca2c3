// Fuzz target: a device's READ TOC response, through the read, the track
// table and its accessors, and the two report texts; and the same bytes
// straight through the parser.
//
// Input (fuzz_input.h): the header of the device, its front's faults and
// its drive; one byte of its own, bit 0 of which says that the table already
// holds an earlier TOC of 254 tracks; then what a failing attempt transfers,
// then the READ TOC answer (the drive cuts it to the 1,024 bytes asked for).
// A pending ASPI command ends in real time, so the delay is taken modulo 2 ms.
//
// Checked against a model of the read built here on the drive's answers:
// the read's result, the number of attempts, the whole track table, every
// accessor for the indexes -2 to 260, and both report texts, byte for byte.
// CDIF_ParseToc is then given the answer bytes as they came, in a buffer of
// exactly their size, and checked against the same model of the parse.
#include "fuzz_common.h"

#include "toc_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const size_t kResponseSize = 1024;
const size_t kOwnBytes = 1;
const uint8_t kEarlierToc = 0x01;
const int kDelayModulo = 2;
const int kEarlierLastTrack = 254;
const uint8_t kUntouched = 0xA5;

struct Model {
    int firstTrack;
    int lastTrack;
    CdifTrackEntry tracks[CDIF_TRACK_ENTRIES];
};

// The parse of size bytes: the first track of the header when it lies in
// 1 .. last, else 1; descriptor i into entry first + i up to the lead-out
// at last + 1, zeros below the first track, the entries above left alone.
// False, with the model untouched, when the descriptors do not fit in size
// bytes, the data length does not count them or the lead-out would lie
// past entry 255.
bool ModelParse(const uint8_t* bytes, size_t size, Model* model)
{
    if (size < 4) {
        return false;
    }
    int last = bytes[3];
    int first = bytes[2] >= 1 && bytes[2] <= last ? bytes[2] : 1;
    size_t descriptors = static_cast<size_t>(last - first + 2);
    size_t announced = (static_cast<size_t>(bytes[0]) << 8 | bytes[1]) + 2;
    if (last + 1 > 255 || 4 + 8 * descriptors > size || announced < 4 + 8 * descriptors) {
        return false;
    }
    model->firstTrack = first;
    model->lastTrack = last;
    for (int k = 0; k < first; k++) {
        model->tracks[k].lba = 0;
        model->tracks[k].audio = 0;
    }
    for (size_t i = 0; i < descriptors; i++) {
        const uint8_t* d = &bytes[4 + 8 * i];
        uint32_t lba = (static_cast<uint32_t>(d[4]) << 24) | (static_cast<uint32_t>(d[5]) << 16) |
                       (static_cast<uint32_t>(d[6]) << 8) | d[7];
        model->tracks[static_cast<size_t>(first) + i].lba = static_cast<int>(lba);
        model->tracks[static_cast<size_t>(first) + i].audio = (d[1] & 0x04) ? 0 : 1;
    }
    return true;
}

void FillEarlierToc(Model* model)
{
    model->firstTrack = 1;
    model->lastTrack = kEarlierLastTrack;
    for (int k = 1; k <= kEarlierLastTrack + 1; k++) {
        model->tracks[k].lba = static_cast<int>(0x9E3779B9u * static_cast<uint32_t>(k));
        model->tracks[k].audio = k & 1;
    }
}

PackedMsf ModelMsf(const CdifTrackEntry& entry)
{
    uint32_t v = static_cast<uint32_t>(entry.lba) + 150u;
    uint32_t m = (v / 4500u) & 0xFFu;
    uint32_t s = ((v - m * 4500u) / 75u) & 0xFFu;
    uint32_t f = (v - m * 4500u - s * 75u) & 0xFFu;
    return (m << 24) | (s << 16) | (f << 8) | (entry.audio ? 0u : 4u);
}

std::string ModelReport(const Model& model, const char* lineEnd)
{
    std::string text;
    char line[256];
    for (int k = model.firstTrack; k <= model.lastTrack + 1; k++) {
        PackedMsf msf = ModelMsf(model.tracks[k]);
        int minutes = static_cast<int>(msf >> 24);
        int seconds = static_cast<int>((msf >> 16) & 0xFF);
        int frames = static_cast<int>((msf >> 8) & 0xFF);
        if (k == model.lastTrack + 1) {
            std::snprintf(line, sizeof(line), "Leadout: %02d:%02d:%02d\tLBA %06d%s", minutes, seconds, frames,
                          model.tracks[k].lba, lineEnd);
        } else {
            std::snprintf(line, sizeof(line), "Track (%02d)\t%s\t%02d:%02d:%02d\tLBA=%06d%s", k,
                          model.tracks[k].audio ? "audio" : "data", minutes, seconds, frames,
                          model.tracks[k].lba, lineEnd);
        }
        text += line;
    }
    return text;
}

int CommandsSent(bool aspi)
{
    return aspi ? sim::CountCalls("SendASPI32Command", SC_EXEC_SCSI_CMD) : sim::CountCalls("DeviceIoControl");
}

void CheckText(const char* text, const char* name)
{
    FUZZ_CHECK(std::memchr(text, 0, TOC_TEXT_SIZE) != nullptr, name);
}

// The parser on the bytes as they came: a failed parse leaves the table
// untouched, a good one leaves zeros in every entry the parse does not fill.
void CheckParse(const sim::Bytes& response)
{
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[response.size()]);
    if (!response.empty()) {
        std::memcpy(bytes.get(), response.data(), response.size());
    }
    CdifToc toc;
    std::memset(&toc, kUntouched, sizeof(toc));
    const int ok = CDIF_ParseToc(bytes.get(), static_cast<int>(response.size()), &toc);
    Model expected;
    std::memset(&expected, 0, sizeof(expected));
    const bool expectOk = ModelParse(bytes.get(), response.size(), &expected);
    FUZZ_CHECK(ok == (expectOk ? 1 : 0), "CDIF_ParseToc result");
    if (!expectOk) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&toc);
        for (size_t i = 0; i < sizeof(toc); i++) {
            FUZZ_CHECK(p[i] == kUntouched, "a failed parse leaves the table as it was");
        }
        return;
    }
    FUZZ_CHECK(toc.firstTrack == expected.firstTrack, "parsed first track");
    FUZZ_CHECK(toc.lastTrack == expected.lastTrack, "parsed last track");
    for (int k = 0; k < CDIF_TRACK_ENTRIES; k++) {
        FUZZ_CHECK(toc.tracks[k].lba == expected.tracks[k].lba, "parsed LBA");
        FUZZ_CHECK(toc.tracks[k].audio == expected.tracks[k].audio, "parsed audio flag");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzDevice device; // for its size
    FuzzDecodeHeader(data, size, &device);
    SimDrive& drive = device.drive;
    drive.completionDelayMs %= kDelayModulo;
    const bool aspi = !device.passThrough;
    const bool earlierToc = (FuzzByteAt(data, size, FUZZ_HEADER_SIZE) & kEarlierToc) != 0;
    sim::Bytes failureData;
    sim::Bytes response;
    fuzzsupport::SplitAnswers(data, size, kOwnBytes, SIMDRIVE_MAX_ANSWER, &failureData, &response);
    sim::PutAnswer(failureData, drive.tocFailureData, &drive.tocFailureDataLength);
    sim::PutAnswer(response, drive.toc, &drive.tocLength);

    fuzzsupport::FreshMachine();
    Model before;
    std::memset(&before, 0, sizeof(before));
    before.firstTrack = 1;
    if (earlierToc) {
        FillEarlierToc(&before);
    }
    cdifState.firstTrack = before.firstTrack;
    cdifState.lastTrack = before.lastTrack;
    std::memcpy(cdifState.tracks, before.tracks, sizeof(before.tracks));
    fuzzsupport::InstallDevice(device);

    FUZZ_CHECK(CDIF_Init() == 1, "CDIF_Init with one device");
    FUZZ_CHECK(CDIF_GetDeviceCount() == 1, "one device");
    const int ok = CDIF_SelectDevice(0);

    // The model of the three attempts: each one meets the front's faults
    // and the drive's answer in turn, on a copy of the device (fuzz_common.h);
    // the first that the drive ends with GOOD is the read's, with what it
    // transferred behind zeros.
    static FuzzDevice model; // for its size
    model = device;
    bool read = false;
    sim::Bytes written;
    const int attempts = fuzzsupport::PredictSelection(&model, &read, &written);
    uint8_t buffer[kResponseSize];
    std::memset(buffer, 0, sizeof(buffer));
    if (!written.empty()) {
        std::memcpy(buffer, written.data(), written.size() < kResponseSize ? written.size() : kResponseSize);
    }
    Model after = before;
    const bool expectOk = read && ModelParse(buffer, sizeof(buffer), &after);

    FUZZ_CHECK(ok == (expectOk ? 1 : 0), "CDIF_ReadToc result");
    FUZZ_CHECK(CommandsSent(aspi) == attempts, "READ TOC attempts");
    FUZZ_CHECK(cdifState.firstTrack == after.firstTrack, "first track number");
    FUZZ_CHECK(cdifState.lastTrack == after.lastTrack, "last track number");
    for (int k = 0; k < CDIF_TRACK_ENTRIES; k++) {
        FUZZ_CHECK(cdifState.tracks[k].lba == after.tracks[k].lba, "track table LBA");
        FUZZ_CHECK(cdifState.tracks[k].audio == after.tracks[k].audio, "track table audio flag");
    }

    FUZZ_CHECK(CDIF_GetFirstTrack() == after.firstTrack, "CDIF_GetFirstTrack");
    const int lastTrack = CDIF_GetLastTrack();
    FUZZ_CHECK(lastTrack == after.lastTrack, "CDIF_GetLastTrack");
    for (int k = -2; k <= 260; k++) {
        const bool inTable = k >= 0 && k <= lastTrack + 1;
        const int lba = CDIF_GetTrackLba(k);
        const PackedMsf msf = CDIF_GetTrackMsf(k);
        FUZZ_CHECK(lba == (inTable ? after.tracks[k].lba : 0), "CDIF_GetTrackLba");
        FUZZ_CHECK(msf == (inTable ? ModelMsf(after.tracks[k]) : 0u), "CDIF_GetTrackMsf");
    }

    BuildTocReport();
    CheckText(TocDisplayText, "display text terminated within its buffer");
    CheckText(TocFileText, "file text terminated within its buffer");
    std::string display(TocDisplayText);
    std::string file(TocFileText);
    std::string lfOnly;
    int lines = 0;
    for (size_t i = 0; i < display.size(); i++) {
        if (display[i] == '\r' && i + 1 < display.size() && display[i + 1] == '\n') {
            continue;
        }
        if (display[i] == '\n') {
            lines++;
        }
        lfOnly += display[i];
    }
    FUZZ_CHECK(file == lfOnly, "file text is the display text with LF line ends");
    FUZZ_CHECK(lines == lastTrack + 2 - after.firstTrack, "one line per track and one for the lead-out");
    FUZZ_CHECK(display == ModelReport(after, "\r\n"), "display text as the table says");

    CDIF_Shutdown();
    fuzzsupport::CheckMachineClean();

    CheckParse(response);
    fuzzsupport::FreshMachine();
    return 0;
}
