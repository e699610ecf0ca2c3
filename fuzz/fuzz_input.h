// The input layout of both fuzz targets: a header that describes the
// machine's one device, the faults of the front before it and the
// simulated drive behind it (drive_model.h, front_answers.h), then the target's
// own bytes, then what a failing READ TOC attempt transfers and the answer
// that the target feeds to the program.
//
//   byte 0       the device: bit 0 the pass-through drive D: (else the ASPI
//                device 0 0 0 behind one adapter); pass-through only: bit 1
//                volume_fails always (its volume device does not open);
//                ASPI only: bit 2 aspiFaultUnwritten (the fault only returned)
//   byte 1       the front's faults: aspi_fault over ASPI, driver_refuses
//                over pass-through; 255 always, else the count
//   byte 2       aspiFaultStatus (00 and 01, which are no fault, read as SS_ABORTED)
//   byte 3       tocFailures: 255 SIMDRIVE_ALWAYS, else the count
//   byte 4       tocFailureStatus
//   bytes 5-7    tocFailureSense: key, ASC, ASCQ
//   byte 8       inquiryStatus
//   bytes 9-11   inquirySense
//   byte 12      discChangedAfter: 255 SIMDRIVE_NEVER, else the count
//   byte 13      becomingReady
//   byte 14      completion: bit 7 pending, bits 0-6 completionDelayMs
//   bytes 15-16  the length of tocFailureData, low byte first
//   bytes 17-18  tocSends, low byte first: 0xFFFF the whole answer
//   byte 19      tocSendsAttempts: 255 SIMDRIVE_ALWAYS, else the count
//   bytes 20-21  inquirySends, low byte first: 0xFFFF the whole answer
//   then         the target's own bytes, tocFailureData (cut to the bytes
//                there are), and the answer: the rest of the input
//
// The other knobs keep their defaults: a CD-ROM device type that the scan
// finds with SS_COMP, and no overrun, which would write past the program's
// buffer by design. Shared by the targets (decoding) and
// fuzz/make_corpus.cpp (encoding), which include nothing of the program:
// the values are the simulation's own (sim/interfaces/).
#ifndef OMBRIX_FUZZ_INPUT_H
#define OMBRIX_FUZZ_INPUT_H

#include "drive_model.h"
#include "interfaces/aspi.h"

#include <cstddef>
#include <cstring>

#define FUZZ_HEADER_SIZE 22
#define FUZZ_DEVICE_PASS_THROUGH 0x01
#define FUZZ_DEVICE_VOLUME_FAILS 0x02
#define FUZZ_DEVICE_FAULT_UNWRITTEN 0x04
#define FUZZ_SENDS_WHOLE 0xFFFF
#define FUZZ_COUNT_ALWAYS 0xFF
#define FUZZ_COMPLETION_PENDING 0x80
#define FUZZ_COMPLETION_DELAY_MASK 0x7F

// The device an input describes: how the machine holds it, and the drive.
struct FuzzDevice {
    int passThrough;
    int volumeFails; // volume_fails always
    SimDrive drive; // the answers are the target's to put in
};

inline unsigned char FuzzByteAt(const unsigned char* data, size_t size, size_t offset)
{
    return offset < size ? data[offset] : 0;
}

inline int FuzzCount(unsigned char byte, int always)
{
    return byte == FUZZ_COUNT_ALWAYS ? always : byte;
}

// Bytes of an answer sent, from two bytes low first.
inline int FuzzSends(const unsigned char* data, size_t size, size_t offset)
{
    int sends = FuzzByteAt(data, size, offset) | FuzzByteAt(data, size, offset + 1) << 8;
    return sends == FUZZ_SENDS_WHOLE ? SIMDRIVE_WHOLE : sends;
}

// The header of an input, short or not (missing bytes read as 0).
inline void FuzzDecodeHeader(const unsigned char* data, size_t size, FuzzDevice* device)
{
    unsigned char flags = FuzzByteAt(data, size, 0);
    device->passThrough = (flags & FUZZ_DEVICE_PASS_THROUGH) != 0;
    device->volumeFails = (flags & FUZZ_DEVICE_VOLUME_FAILS) != 0;
    SimDrive_Reset(&device->drive);
    SimDrive* drive = &device->drive;
    int faults = FuzzCount(FuzzByteAt(data, size, 1), SIMDRIVE_ALWAYS);
    if (device->passThrough) {
        drive->driverRefusals = faults;
    } else {
        drive->aspiFaults = faults;
    }
    unsigned char faultStatus = FuzzByteAt(data, size, 2);
    drive->aspiFaultStatus = faultStatus == aspi::kStatusPending || faultStatus == aspi::kStatusComplete
                                 ? aspi::kStatusAborted
                                 : faultStatus;
    drive->tocFailures = FuzzCount(FuzzByteAt(data, size, 3), SIMDRIVE_ALWAYS);
    drive->tocFailureStatus = FuzzByteAt(data, size, 4);
    drive->inquiryStatus = FuzzByteAt(data, size, 8);
    for (int i = 0; i < 3; i++) {
        drive->tocFailureSense[i] = FuzzByteAt(data, size, 5 + static_cast<size_t>(i));
        drive->inquirySense[i] = FuzzByteAt(data, size, 9 + static_cast<size_t>(i));
    }
    drive->discChangedAfter = FuzzCount(FuzzByteAt(data, size, 12), SIMDRIVE_NEVER);
    drive->becomingReady = FuzzByteAt(data, size, 13);
    unsigned char completion = FuzzByteAt(data, size, 14);
    drive->completion =
        (completion & FUZZ_COMPLETION_PENDING) != 0 ? SIMDRIVE_COMPLETION_PENDING : SIMDRIVE_COMPLETION_IMMEDIATE;
    drive->completionDelayMs = completion & FUZZ_COMPLETION_DELAY_MASK;
    drive->aspiFaultUnwritten = !device->passThrough && (flags & FUZZ_DEVICE_FAULT_UNWRITTEN) != 0;
    drive->tocSends = FuzzSends(data, size, 17);
    drive->tocSendsAttempts = FuzzCount(FuzzByteAt(data, size, 19), SIMDRIVE_ALWAYS);
    drive->inquirySends = FuzzSends(data, size, 20);
}

// Where the failure data starts, after targetBytes of the target's own, and
// how long it is: what the header says, cut to the bytes there are.
inline size_t FuzzFailureDataLength(const unsigned char* data, size_t size, size_t targetBytes)
{
    size_t start = FUZZ_HEADER_SIZE + targetBytes;
    size_t length = FuzzByteAt(data, size, 15) | static_cast<size_t>(FuzzByteAt(data, size, 16)) << 8;
    size_t there = size > start ? size - start : 0;
    length = length < there ? length : there;
    return length < SIMDRIVE_MAX_ANSWER ? length : SIMDRIVE_MAX_ANSWER;
}

// A count as the layout carries it, or -1 when it does not fit.
inline int FuzzCountByte(int count, int always)
{
    if (count == always) {
        return FUZZ_COUNT_ALWAYS;
    }
    return count >= 0 && count < FUZZ_COUNT_ALWAYS ? count : -1;
}

inline int FuzzFitsByte(int value)
{
    return value >= 0 && value <= 0xFF;
}

// A count of bytes sent as the layout carries it, or -1 when it does not fit.
inline int FuzzSendsField(int sends)
{
    if (sends == SIMDRIVE_WHOLE) {
        return FUZZ_SENDS_WHOLE;
    }
    return sends >= 0 && sends < FUZZ_SENDS_WHOLE ? sends : -1;
}

// The header for a device, with failure data of failureDataLength bytes to
// follow. 0 when a knob lies outside what the layout carries.
inline int FuzzEncodeHeader(const FuzzDevice* device, int failureDataLength, unsigned char* header)
{
    const SimDrive* drive = &device->drive;
    SimDrive defaults;
    SimDrive_Reset(&defaults);
    // The faults of the other front stay at none.
    int faults = FuzzCountByte(device->passThrough ? drive->driverRefusals : drive->aspiFaults, SIMDRIVE_ALWAYS);
    int otherFaults = device->passThrough ? drive->aspiFaults : drive->driverRefusals;
    int failures = FuzzCountByte(drive->tocFailures, SIMDRIVE_ALWAYS);
    int changed = FuzzCountByte(drive->discChangedAfter, SIMDRIVE_NEVER);
    int tocSends = FuzzSendsField(drive->tocSends);
    int shortAttempts = FuzzCountByte(drive->tocSendsAttempts, SIMDRIVE_ALWAYS);
    int inquirySends = FuzzSendsField(drive->inquirySends);
    int bytesFit = FuzzFitsByte(drive->aspiFaultStatus) && drive->aspiFaultStatus != aspi::kStatusPending &&
                   drive->aspiFaultStatus != aspi::kStatusComplete && FuzzFitsByte(drive->tocFailureStatus) &&
                   FuzzFitsByte(drive->inquiryStatus) && FuzzFitsByte(drive->becomingReady);
    for (int i = 0; i < 3; i++) {
        bytesFit = bytesFit && FuzzFitsByte(drive->tocFailureSense[i]) && FuzzFitsByte(drive->inquirySense[i]);
    }
    if (drive->deviceType != defaults.deviceType || drive->deviceTypeStatus != defaults.deviceTypeStatus ||
        drive->overrun != 0 || faults < 0 || otherFaults != 0 || failures < 0 || changed < 0 || !bytesFit ||
        tocSends < 0 || shortAttempts < 0 || inquirySends < 0 || (device->passThrough && drive->aspiFaultUnwritten) ||
        drive->completionDelayMs < 0 || drive->completionDelayMs > FUZZ_COMPLETION_DELAY_MASK ||
        failureDataLength < 0 || failureDataLength > SIMDRIVE_MAX_ANSWER) {
        return 0;
    }
    memset(header, 0, FUZZ_HEADER_SIZE);
    header[0] = static_cast<unsigned char>((device->passThrough ? FUZZ_DEVICE_PASS_THROUGH : 0) |
                                           (device->volumeFails ? FUZZ_DEVICE_VOLUME_FAILS : 0) |
                                           (drive->aspiFaultUnwritten ? FUZZ_DEVICE_FAULT_UNWRITTEN : 0));
    header[1] = static_cast<unsigned char>(faults);
    header[2] = static_cast<unsigned char>(drive->aspiFaultStatus);
    header[3] = static_cast<unsigned char>(failures);
    header[4] = static_cast<unsigned char>(drive->tocFailureStatus);
    header[8] = static_cast<unsigned char>(drive->inquiryStatus);
    for (int i = 0; i < 3; i++) {
        header[5 + i] = static_cast<unsigned char>(drive->tocFailureSense[i]);
        header[9 + i] = static_cast<unsigned char>(drive->inquirySense[i]);
    }
    header[12] = static_cast<unsigned char>(changed);
    header[13] = static_cast<unsigned char>(drive->becomingReady);
    header[14] = static_cast<unsigned char>(
        (drive->completion == SIMDRIVE_COMPLETION_PENDING ? FUZZ_COMPLETION_PENDING : 0) | drive->completionDelayMs);
    header[15] = static_cast<unsigned char>(failureDataLength);
    header[16] = static_cast<unsigned char>(failureDataLength >> 8);
    header[17] = static_cast<unsigned char>(tocSends);
    header[18] = static_cast<unsigned char>(tocSends >> 8);
    header[19] = static_cast<unsigned char>(shortAttempts);
    header[20] = static_cast<unsigned char>(inquirySends);
    header[21] = static_cast<unsigned char>(inquirySends >> 8);
    return 1;
}

#endif
