// The input layout of both fuzz targets: a header that describes the
// machine's one device and the simulated drive behind it (sim_drive.h),
// then the target's own bytes, then what a failing READ TOC attempt writes
// and the answer that the target feeds to the program.
//
//   byte 0     the device: bit 0 the pass-through drive D: (else the ASPI
//              device 0 0 0 behind one adapter); pass-through only: bit 1
//              its volume device does not open, bit 2 its driver fails
//              every request before the drive sees it
//   byte 1     tocFailures: 255 SIMDRIVE_ALWAYS, else the count
//   byte 2     tocFailureStatus
//   byte 3     finalStatus
//   byte 4     scsiStatus
//   byte 5     completion: bit 7 pending, bits 0-6 completionDelayMs
//   bytes 6-7  the length of tocFailureData, low byte first
//   then       the target's own bytes, tocFailureData (cut to the bytes
//              there are), and the answer: the rest of the input
//
// The other knobs keep their defaults: a CD-ROM device type that the scan
// finds, and no overrun, which would write past the program's buffer by
// design. Shared by the targets (decoding) and fuzz/make_corpus.cpp
// (encoding), which include nothing else of the program.
#ifndef OMBRIX_FUZZ_INPUT_H
#define OMBRIX_FUZZ_INPUT_H

#include "sim_drive.h"

#include <cstddef>
#include <cstring>

#define FUZZ_HEADER_SIZE 8
#define FUZZ_DEVICE_PASS_THROUGH 0x01
#define FUZZ_DEVICE_NO_OPEN 0x02
#define FUZZ_DEVICE_DRIVER_FAILS 0x04
#define FUZZ_TOC_FAILURES_ALWAYS 0xFF
#define FUZZ_COMPLETION_PENDING 0x80
#define FUZZ_COMPLETION_DELAY_MASK 0x7F

// The device an input describes: how the machine holds it, and the drive.
struct FuzzDevice {
    int passThrough;
    int opens;
    int driverFails;
    SimDrive drive; // the answers are the target's to put in
};

inline unsigned char FuzzByteAt(const unsigned char* data, size_t size, size_t offset)
{
    return offset < size ? data[offset] : 0;
}

// The header of an input, short or not (missing bytes read as 0).
inline void FuzzDecodeHeader(const unsigned char* data, size_t size, FuzzDevice* device)
{
    unsigned char flags = FuzzByteAt(data, size, 0);
    device->passThrough = (flags & FUZZ_DEVICE_PASS_THROUGH) != 0;
    device->opens = (flags & FUZZ_DEVICE_NO_OPEN) == 0;
    device->driverFails = (flags & FUZZ_DEVICE_DRIVER_FAILS) != 0;
    SimDrive_Reset(&device->drive);
    SimDrive* drive = &device->drive;
    unsigned char failures = FuzzByteAt(data, size, 1);
    drive->tocFailures = failures == FUZZ_TOC_FAILURES_ALWAYS ? SIMDRIVE_ALWAYS : failures;
    drive->tocFailureStatus = FuzzByteAt(data, size, 2);
    drive->finalStatus = FuzzByteAt(data, size, 3);
    drive->scsiStatus = FuzzByteAt(data, size, 4);
    unsigned char completion = FuzzByteAt(data, size, 5);
    drive->completion =
        (completion & FUZZ_COMPLETION_PENDING) != 0 ? SIMDRIVE_COMPLETION_PENDING : SIMDRIVE_COMPLETION_IMMEDIATE;
    drive->completionDelayMs = completion & FUZZ_COMPLETION_DELAY_MASK;
}

// Where the failure data starts, after targetBytes of the target's own, and
// how long it is: what the header says, cut to the bytes there are.
inline size_t FuzzFailureDataLength(const unsigned char* data, size_t size, size_t targetBytes)
{
    size_t start = FUZZ_HEADER_SIZE + targetBytes;
    size_t length = FuzzByteAt(data, size, 6) | static_cast<size_t>(FuzzByteAt(data, size, 7)) << 8;
    size_t there = size > start ? size - start : 0;
    length = length < there ? length : there;
    return length < SIMDRIVE_MAX_ANSWER ? length : SIMDRIVE_MAX_ANSWER;
}

// The header for a device, with failure data of failureDataLength bytes to
// follow. 0 when a knob lies outside what the layout carries.
inline int FuzzEncodeHeader(const FuzzDevice* device, int failureDataLength, unsigned char* header)
{
    const SimDrive* drive = &device->drive;
    SimDrive defaults;
    SimDrive_Reset(&defaults);
    int failuresFit = drive->tocFailures == SIMDRIVE_ALWAYS ||
                      (drive->tocFailures >= 0 && drive->tocFailures < FUZZ_TOC_FAILURES_ALWAYS);
    int statusesFit = (drive->tocFailureStatus | drive->finalStatus | drive->scsiStatus) >= 0 &&
                      (drive->tocFailureStatus | drive->finalStatus | drive->scsiStatus) <= 0xFF;
    if (drive->deviceType != defaults.deviceType || drive->deviceTypeStatus != defaults.deviceTypeStatus ||
        drive->overrun != 0 || !failuresFit || !statusesFit || drive->completionDelayMs < 0 ||
        drive->completionDelayMs > FUZZ_COMPLETION_DELAY_MASK || failureDataLength < 0 ||
        failureDataLength > SIMDRIVE_MAX_ANSWER) {
        return 0;
    }
    memset(header, 0, FUZZ_HEADER_SIZE);
    header[0] = static_cast<unsigned char>((device->passThrough ? FUZZ_DEVICE_PASS_THROUGH : 0) |
                                           (device->opens ? 0 : FUZZ_DEVICE_NO_OPEN) |
                                           (device->driverFails ? FUZZ_DEVICE_DRIVER_FAILS : 0));
    header[1] = static_cast<unsigned char>(drive->tocFailures == SIMDRIVE_ALWAYS ? FUZZ_TOC_FAILURES_ALWAYS
                                                                                 : drive->tocFailures);
    header[2] = static_cast<unsigned char>(drive->tocFailureStatus);
    header[3] = static_cast<unsigned char>(drive->finalStatus);
    header[4] = static_cast<unsigned char>(drive->scsiStatus);
    header[5] = static_cast<unsigned char>(
        (drive->completion == SIMDRIVE_COMPLETION_PENDING ? FUZZ_COMPLETION_PENDING : 0) | drive->completionDelayMs);
    header[6] = static_cast<unsigned char>(failureDataLength);
    header[7] = static_cast<unsigned char>(failureDataLength >> 8);
    return 1;
}

#endif
