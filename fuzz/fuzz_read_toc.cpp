// Fuzz target: a device's READ TOC response, through the read, the track
// table and its accessors, and the two report texts.
//
// Input: one control byte, then the response the device sends (the
// transport cuts it to the 1,024 bytes asked for).
//   bit 0     transport: 0 ASPI, 1 pass-through
//   bit 1     ASPI: the command stays pending and the library's thread ends it
//   bits 2-3  attempts that fail before one succeeds; 3: every attempt fails
//   bit 4     a failing attempt still writes data (the response, inverted)
//   bit 5     the table already holds an earlier TOC of 254 tracks
//   bit 6     ASPI: a failing attempt ends with status SS_PENDING instead of SS_ERR
//   bit 7     ASPI: every answer ends with SS_ABORTED, so no attempt succeeds;
//             pass-through: the device reports CHECK CONDITION, which is not read
//
// Checked against a model of the read built here: the read's result, the
// number of attempts, the whole track table, every accessor for the indexes
// -2 to 260, and both report texts, byte for byte.
#include "fuzz_common.h"

#include "toc_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using fuzzsupport::ByteAt;

namespace {

const size_t kResponseSize = 1024;
const int kMaxLastTrack = 126; // header and 127 descriptors fill the response buffer
const int kEarlierLastTrack = 254;

struct Model {
    int lastTrack;
    CdifTrackEntry tracks[CDIF_TRACK_ENTRIES];
};

void FillEarlierToc(Model* model)
{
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
    for (int k = 1; k <= model.lastTrack + 1; k++) {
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
    int count = 0;
    for (const sim::Call& call : sim::Calls()) {
        if (aspi && call.function == "SendASPI32Command" && !call.args.empty() &&
            call.args[0] == SC_EXEC_SCSI_CMD) {
            count++;
        } else if (!aspi && call.function == "DeviceIoControl") {
            count++;
        }
    }
    return count;
}

void CheckText(const char* text, const char* name)
{
    FUZZ_CHECK(std::memchr(text, 0, TOC_TEXT_SIZE) != nullptr, name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t control = ByteAt(data, size, 0);
    const bool aspi = (control & 0x01) == 0;
    const bool pending = (control & 0x02) != 0;
    const int failures = (control >> 2) & 0x03;
    const bool failureWrites = (control & 0x10) != 0;
    const bool earlierToc = (control & 0x20) != 0;
    const bool pendingAsFailure = (control & 0x40) != 0;
    const bool badStatus = (control & 0x80) != 0;
    const sim::Bytes response = fuzzsupport::Tail(data, size, 1, 4 * kResponseSize);

    fuzzsupport::FreshMachine();
    Model before;
    std::memset(&before, 0, sizeof(before));
    if (earlierToc) {
        FillEarlierToc(&before);
    }
    cdifState.lastTrack = before.lastTrack;
    std::memcpy(cdifState.tracks, before.tracks, sizeof(before.tracks));

    sim::Bytes failureData;
    if (failureWrites) {
        for (uint8_t b : response) {
            failureData.push_back(static_cast<uint8_t>(~b));
        }
        if (failureData.empty()) {
            failureData.assign(kResponseSize, 0xFF);
        }
    }
    if (aspi) {
        sim::InstallAspi(1);
        sim::AspiDevice device;
        device.toc = response;
        device.tocFailures = failures == 3 ? -1 : failures;
        device.tocFailureData = failureData;
        device.failureStatus = pendingAsFailure ? SS_PENDING : sim::kStatusError;
        device.finalStatus = badStatus ? 0x02 : SS_COMP;
        device.pending = pending;
        sim::AddAspiDevice(device);
    } else {
        sim::Drive drive;
        drive.letter = 'D';
        drive.toc = response;
        drive.tocFailures = failures == 3 ? -1 : failures;
        drive.tocFailureData = failureData;
        drive.scsiStatus = badStatus ? 0x02 : 0x00;
        sim::AddDrive(drive);
    }

    FUZZ_CHECK(CDIF_Init() == 1, "CDIF_Init with one device");
    FUZZ_CHECK(CDIF_GetDeviceCount() == 1, "one device");
    const int ok = CDIF_SelectDevice(0);

    // The model: what the device wrote, behind zeros, and what the table holds after.
    uint8_t written[kResponseSize];
    std::memset(written, 0, sizeof(written));
    if (!response.empty()) {
        std::memcpy(written, response.data(), response.size() < kResponseSize ? response.size() : kResponseSize);
    }
    const bool transportOk = failures != 3 && !(aspi && badStatus);
    const bool expectOk = transportOk && written[3] <= kMaxLastTrack;
    Model after = before;
    if (expectOk) {
        after.lastTrack = written[3];
        for (int i = 0; i <= after.lastTrack; i++) {
            const uint8_t* d = &written[4 + 8 * i];
            uint32_t lba = (static_cast<uint32_t>(d[4]) << 24) | (static_cast<uint32_t>(d[5]) << 16) |
                           (static_cast<uint32_t>(d[6]) << 8) | d[7];
            after.tracks[i + 1].lba = static_cast<int>(lba);
            after.tracks[i + 1].audio = (d[1] & 0x04) ? 0 : 1;
        }
    }

    FUZZ_CHECK(ok == (expectOk ? 1 : 0), "CDIF_ReadToc result");
    FUZZ_CHECK(CommandsSent(aspi) == (transportOk ? failures + 1 : 3), "READ TOC attempts");
    FUZZ_CHECK(cdifState.lastTrack == after.lastTrack, "last track number");
    for (int k = 0; k < CDIF_TRACK_ENTRIES; k++) {
        FUZZ_CHECK(cdifState.tracks[k].lba == after.tracks[k].lba, "track table LBA");
        FUZZ_CHECK(cdifState.tracks[k].audio == after.tracks[k].audio, "track table audio flag");
    }

    FUZZ_CHECK(CDIF_GetFirstTrack() == 1, "first track");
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
    FUZZ_CHECK(lines == lastTrack + 1, "one line per track and one for the lead-out");
    FUZZ_CHECK(display == ModelReport(after, "\r\n"), "display text as the table says");

    CDIF_Shutdown();
    fuzzsupport::CheckMachineClean();
    return 0;
}
