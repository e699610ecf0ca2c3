// SCSI as the simulated CD-ROM drives speak it, from the SCSI Primary
// Commands (SPC) and MultiMedia Commands (MMC) standards: the commands they
// answer, the status byte, fixed-format sense data, and the two answers they
// build, standard INQUIRY data and the READ TOC format 0 table.
//
// The simulation's own reading of the standards. The program declares its
// own (cdinterface/); tests/sim_interfaces_agreement_test.cpp holds the two
// side by side.
#ifndef OMBRIX_SIM_INTERFACES_SCSI_H
#define OMBRIX_SIM_INTERFACES_SCSI_H

namespace scsi {

// ---- Command descriptor blocks ----
// Byte 0 is the operation code. Its top three bits are the group, which fixes
// the block's length: group 0 (00h-1Fh) six bytes, groups 1 and 2 (20h-5Fh)
// ten, group 5 (A0h-BFh) twelve. ATAPI carries every command in a packet of
// twelve, padding a shorter block with zeros.
constexpr int kOpInquiry = 0x12; // SPC, group 0
constexpr int kOpReadToc = 0x43; // MMC READ TOC/PMA/ATIP, group 2

constexpr int kInquiryCdbLength = 6;
// INQUIRY's allocation length: bytes 3-4 since SPC-3, byte 4 alone before;
// a request for 255 bytes or fewer puts it in byte 4 either way.
constexpr int kInquiryAllocationLengthByte = 4;

constexpr int kReadTocCdbLength = 10;
constexpr int kAtapiPacketLength = 12;

// ---- Status byte (SAM) ----
constexpr int kStatusGood = 0x00;
constexpr int kStatusCheckCondition = 0x02;
constexpr int kStatusBusy = 0x08;
constexpr int kStatusReservationConflict = 0x18;
constexpr int kStatusTaskSetFull = 0x28;

// ---- Fixed-format sense data ----
// 18 bytes: response code 70h (a current error) at byte 0, the sense key in
// the low nibble of byte 2, the additional sense length at byte 7 (the bytes
// after it: 10), the additional sense code and its qualifier at 12 and 13.
constexpr int kSenseLength = 18;
constexpr int kSenseCurrentError = 0x70;
constexpr int kSenseKeyByte = 2;
constexpr int kSenseAdditionalLengthByte = 7;
constexpr int kSenseAscByte = 12;
constexpr int kSenseAscqByte = 13;

// Sense keys.
constexpr int kKeyNotReady = 0x02;
constexpr int kKeyIllegalRequest = 0x05;
constexpr int kKeyUnitAttention = 0x06;

// Additional sense codes, each with the qualifier that makes its meaning.
constexpr int kAscNotReady = 0x04;             // with 01: in process of becoming ready
constexpr int kAscqBecomingReady = 0x01;
constexpr int kAscInvalidOpcode = 0x20;        // with 00: invalid command operation code
constexpr int kAscMediumMayHaveChanged = 0x28; // with 00: not ready to ready change, medium may have changed
constexpr int kAscMediumNotPresent = 0x3A;     // with 00: medium not present

// ---- Standard INQUIRY data ----
// 36 bytes: the peripheral device type in the low five bits of byte 0, the
// version at byte 2, the response data format at byte 3, the additional
// length at byte 4 (the bytes after it), then from byte 8 the vendor (8
// bytes), product (16) and revision (4), in ASCII, blank-filled.
constexpr int kInquiryStandardLength = 36;
constexpr int kInquiryDeviceTypeByte = 0;
constexpr int kInquiryVersionByte = 2;
constexpr int kInquiryResponseFormatByte = 3;
constexpr int kInquiryAdditionalLengthByte = 4;
constexpr int kInquiryVendorByte = 8;

// Peripheral device type of a CD/DVD drive (MMC).
constexpr int kDeviceTypeCdDvd = 0x05;

// ---- READ TOC format 0: the table of contents ----
// A 4-byte header: the TOC data length at bytes 0-1, most significant first,
// counting the bytes after its own two; the first track number at byte 2,
// the last at byte 3. Then one 8-byte descriptor per track and one for the
// lead-out: ADR in the high nibble of byte 1 and CONTROL in its low one, the
// track number at byte 2, the start address at bytes 4-7, most significant
// first.
constexpr int kTocHeaderLength = 4;
constexpr int kTocDataLengthSize = 2;
constexpr int kTocFirstTrackByte = 2;
constexpr int kTocLastTrackByte = 3;
constexpr int kTocDescriptorLength = 8;
constexpr int kTocAdrControlByte = 1;
constexpr int kTocTrackNumberByte = 2;
constexpr int kTocAddressByte = 4;
// CONTROL bit 2: a data track (clear: audio).
constexpr int kTocControlData = 0x04;
// ADR 1: the Q sub-channel holds the current position.
constexpr int kTocAdrPosition = 0x10;
// The lead-out's track number.
constexpr int kTocLeadOut = 0xAA;

} // namespace scsi

#endif
