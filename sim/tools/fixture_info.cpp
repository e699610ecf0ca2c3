// fixture_info: what a fixture describes, for the Python rig and for
// scripts/run.sh, so that nothing but the one parser reads fixture text.
//
//   fixture_info [--for machine|wine] FILE   the machine, one fact a line (below)
//   fixture_info --page                      the statements' table of sim/fixtures.md
//
// A fixture with an error prints FILE:LINE: what 'word' on stderr for each
// and exits 1 (2 for a wrong command line). --for names the reader: the
// simulated machine of the host tests, or the two test libraries under Wine
// (the default). The lines, each in the fixture's own syntax where it has one:
//
//   library none | library support=SS adapters=N high_bits=HHHH
//   exports NAME...                    (with a library)
//   drive_strings HEX                  (when given)
//   device HA TARGET LUN fronts=...    then its drive's lines, indented
//   drive LETTER FILE fronts=...       LETTER lower case; then its drive's lines
//   and for each drive, two blanks in front:
//   name TEXT                          bytes 8-35 of an INQUIRY answer of 36 bytes or more, blanks cut
//   inquiry_bytes N | toc_bytes N      the answers' lengths
//   track N audio|data LBA, leadout LBA audio|data, or no_disc: the disc, read back from its READ TOC answer
// How a drive's answers go wrong is the fixture's own text: this says what
// the machine is and which front answers for each device and drive.
#include "fixture_statements.h"
#include "interfaces/scsi.h"
#include "statements_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

void PrintDisc(const SimDrive& d)
{
    if (d.tocLength == 0) {
        printf("  no_disc\n");
        return;
    }
    int dataLength = d.tocLength >= scsi::kTocDataLengthSize ? (d.toc[0] << 8 | d.toc[1]) : -1;
    if (dataLength + scsi::kTocDataLengthSize != d.tocLength ||
        (d.tocLength - scsi::kTocHeaderLength) % scsi::kTocDescriptorLength != 0) {
        return; // not a format-0 answer that reads back as tracks: its length alone says it
    }
    for (int at = scsi::kTocHeaderLength; at + scsi::kTocDescriptorLength <= d.tocLength;
         at += scsi::kTocDescriptorLength) {
        const unsigned char* entry = d.toc + at;
        const unsigned char* address = entry + scsi::kTocAddressByte;
        unsigned long lba = static_cast<unsigned long>(address[0]) << 24 |
                            static_cast<unsigned long>(address[1]) << 16 |
                            static_cast<unsigned long>(address[2]) << 8 | address[3];
        const char* kind = (entry[scsi::kTocAdrControlByte] & scsi::kTocControlData) != 0 ? "data" : "audio";
        int number = entry[scsi::kTocTrackNumberByte];
        if (number == scsi::kTocLeadOut) {
            printf("  leadout %lu %s\n", lba, kind);
        } else {
            printf("  track %d %s %lu\n", number, kind, lba);
        }
    }
}

void PrintDrive(const SimDrive& d)
{
    if (d.inquiryLength >= scsi::kInquiryStandardLength) {
        std::string name(reinterpret_cast<const char*>(d.inquiry + scsi::kInquiryVendorByte),
                         scsi::kInquiryStandardLength - scsi::kInquiryVendorByte);
        name.erase(name.find_last_not_of(' ') + 1);
        printf("  name %s\n", name.c_str());
    }
    printf("  inquiry_bytes %d\n  toc_bytes %d\n", d.inquiryLength, d.tocLength);
    PrintDisc(d);
}

// The fronts of the reader that honour a device or a drive line.
std::string FrontsOf(const char* keyword, int readers)
{
    char names[64];
    SimFixture_FrontNames(SimFixture_FindStatement(keyword)->alone & readers, names, sizeof(names));
    std::string text = names;
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

void Print(const SimFixture& f, int readers)
{
    if (f.hasLibrary) {
        printf("library support=%02x adapters=%d high_bits=%04x\n", f.supportStatus, f.adapterCount,
               f.supportHighBits);
        printf("exports%s%s\n", f.exportsSupportInfo ? " GetASPI32SupportInfo" : "",
               f.exportsSendCommand ? " SendASPI32Command" : "");
    } else {
        printf("library none\n");
    }
    if (f.driveStringsGiven) {
        printf("drive_strings ");
        for (int i = 0; i < f.driveStringsLength; i++) {
            printf("%02x", f.driveStrings[i]);
        }
        printf("\n");
    }
    for (int i = 0; i < f.deviceCount; i++) {
        const SimAspiDevice& device = f.devices[i];
        printf("device %d %d %d fronts=%s\n", device.hostAdapter, device.target, device.lun,
               FrontsOf("device", readers).c_str());
        PrintDrive(device.drive);
    }
    for (int i = 0; i < f.driveCount; i++) {
        const SimPassThroughDrive& drive = f.drives[i];
        printf("drive %c %s fronts=%s\n", drive.letter - 'A' + 'a', drive.file, FrontsOf("drive", readers).c_str());
        PrintDrive(drive.drive);
    }
}

int Usage()
{
    fprintf(stderr, "usage: fixture_info [--for machine|wine] FILE\n       fixture_info --page\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--page") == 0) {
        fputs(SimFixture_StatementsPage().c_str(), stdout);
        return 0;
    }
    int readers = SIMFRONT_WINE;
    int at = 1;
    if (argc == 4 && strcmp(argv[1], "--for") == 0) {
        if (strcmp(argv[2], "machine") == 0) {
            readers = SIMFRONT_MACHINE;
        } else if (strcmp(argv[2], "wine") != 0) {
            return Usage();
        }
        at = 3;
    } else if (argc != 2 || argv[1][0] == '-') {
        return Usage();
    }
    const char* path = argv[at];
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        fprintf(stderr, "%s: cannot open: %s\n", path, strerror(errno));
        return 1;
    }
    std::string text;
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, got);
    }
    fclose(file);
    std::unique_ptr<SimFixture> fixture(new SimFixture);
    SimFixture_Reset(fixture.get());
    if (!SimFixture_ParseFor(fixture.get(), text.data(), static_cast<unsigned long>(text.size()), readers)) {
        for (int i = 0; i < fixture->errorCount && i < SIMFIXTURE_MAX_ERRORS; i++) {
            const SimFixtureError& error = fixture->errors[i];
            fprintf(stderr, "%s:%d: %s '%s'\n", path, error.line, error.what, error.token);
        }
        if (fixture->errorCount > SIMFIXTURE_MAX_ERRORS) {
            fprintf(stderr, "%s: %d more errors\n", path, fixture->errorCount - SIMFIXTURE_MAX_ERRORS);
        }
        return 1;
    }
    Print(*fixture, readers);
    return 0;
}
