// The Windows SCSI pass-through as a driver reads it: the record of
// IOCTL_SCSI_PASS_THROUGH_DIRECT, from the Windows driver kit's description
// of SCSI_PASS_THROUGH_DIRECT. Natural alignment, as Windows declares it;
// its i686 layout is checked below.
//
// The simulation's own reading. The program compiles against the
// platform's declaration (mingw-w64's ntddscsi.h on Windows, the simulated
// machine's on the host); tests/sim_interfaces_agreement_test.cpp holds the
// two side by side.
#ifndef OMBRIX_SIM_INTERFACES_PASS_THROUGH_H
#define OMBRIX_SIM_INTERFACES_PASS_THROUGH_H

#include <cstddef>
#include <cstdint>

namespace passthrough {

// CTL_CODE(IOCTL_SCSI_BASE 4, function 0x405, METHOD_BUFFERED, read and write access).
constexpr uint32_t kIoctlDirect = (0x4u << 16) | (0x3u << 14) | (0x405u << 2) | 0x0u;
// Direction: data from the device.
constexpr int kDataIn = 1;
constexpr int kCdbSize = 16;

struct DirectRequest {
    uint16_t length;           // the record's own size
    uint8_t scsiStatus;        // written back: the target's status byte
    uint8_t pathId;
    uint8_t targetId;
    uint8_t lun;
    uint8_t cdbLength;
    uint8_t senseInfoLength;   // the room for sense; written back: the bytes written
    uint8_t dataIn;
    uint32_t dataTransferLength; // written back: the bytes transferred
    uint32_t timeOutValue;     // seconds
    void* dataBuffer;
    uint32_t senseInfoOffset;  // from the record's start
    uint8_t cdb[kCdbSize];
};

#if defined(__i386__)
static_assert(sizeof(DirectRequest) == 44, "the direct record is 44 bytes");
static_assert(offsetof(DirectRequest, scsiStatus) == 2 && offsetof(DirectRequest, cdbLength) == 6 &&
                  offsetof(DirectRequest, senseInfoLength) == 7 && offsetof(DirectRequest, dataIn) == 8 &&
                  offsetof(DirectRequest, dataTransferLength) == 12 && offsetof(DirectRequest, timeOutValue) == 16 &&
                  offsetof(DirectRequest, dataBuffer) == 20 && offsetof(DirectRequest, senseInfoOffset) == 24 &&
                  offsetof(DirectRequest, cdb) == 28,
              "direct record fields");
#endif

} // namespace passthrough

#endif
