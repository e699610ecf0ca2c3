// ASPI for Win32 (WNASPI32.DLL) as the simulated library answers it: the
// request blocks that SendASPI32Command takes, their commands, flags and
// statuses, and what GetASPI32SupportInfo returns. The blocks are byte
// packed and read by the library byte for byte; their i686 layout is checked
// below. Pointers take their natural size, so a 64-bit host build keeps the
// same order with wider fields.
//
// The simulation's own reading of the ASPI for Win32 layout. The program
// declares its own (cdinterface/aspi32.h); tests/sim_interfaces_agreement_test.cpp
// holds the two side by side.
#ifndef OMBRIX_SIM_INTERFACES_ASPI_H
#define OMBRIX_SIM_INTERFACES_ASPI_H

#include <cstddef>
#include <cstdint>

namespace aspi {

// ---- Commands (the first byte of every block) ----
constexpr int kCmdAdapterInquiry = 0x00;
constexpr int kCmdGetDeviceType = 0x01;
constexpr int kCmdExecScsi = 0x02;

// ---- Statuses: the block's status byte, and what SendASPI32Command returns ----
constexpr int kStatusPending = 0x00;
constexpr int kStatusComplete = 0x01;
constexpr int kStatusAborted = 0x02;
constexpr int kStatusError = 0x04;         // the target ended the command with a status other than GOOD
constexpr int kStatusInvalidCommand = 0x80;
constexpr int kStatusInvalidAdapter = 0x81;
constexpr int kStatusNoDevice = 0x82;
constexpr int kStatusInvalidRequest = 0xE0; // the block itself is not acceptable
constexpr int kStatusNoAdapters = 0xE8;

// ---- Flags of an EXEC SCSI CMD block ----
constexpr int kFlagDataIn = 0x08;      // data flows from the target
constexpr int kFlagEventNotify = 0x40; // the post field holds an event, set when the command ends

// The sense bytes asked for by default; a block's sense area holds two more.
constexpr int kSenseLength = 14;
constexpr int kSenseAreaSize = kSenseLength + 2;
constexpr int kCdbSize = 16;

#pragma pack(push, 1)

// The first eight bytes of every block.
struct Header {
    uint8_t command;
    uint8_t status;
    uint8_t adapter;
    uint8_t flags;
    uint32_t reserved;
};

// kCmdAdapterInquiry: what a host adapter is.
struct AdapterInquiry {
    Header header;
    uint8_t adapterCount;
    uint8_t adapterScsiId;
    char managerName[16];
    char adapterName[16];
    uint8_t adapterUnique[16];
    uint16_t reserved;
};

// kCmdGetDeviceType: the peripheral device type at one address.
struct DeviceTypeRequest {
    Header header;
    uint8_t target;
    uint8_t lun;
    uint8_t deviceType;
    uint8_t reserved;
};

// kCmdExecScsi: one SCSI command.
struct ExecRequest {
    Header header;
    uint8_t target;
    uint8_t lun;
    uint16_t reserved1;
    uint32_t bufferLength;
    uint8_t* buffer;
    uint8_t senseLength;   // sense bytes wanted in senseArea
    uint8_t cdbLength;
    uint8_t adapterStatus; // the host adapter's own status, 0 when it carried the command
    uint8_t targetStatus;  // the target's status byte
    void* post;            // with kFlagEventNotify, the event
    uint8_t reserved2[20];
    uint8_t cdb[kCdbSize];
    uint8_t senseArea[kSenseAreaSize];
};

#pragma pack(pop)

#if defined(__i386__)
static_assert(sizeof(Header) == 8, "the header is 8 bytes");
static_assert(offsetof(Header, status) == 1 && offsetof(Header, adapter) == 2 && offsetof(Header, flags) == 3 &&
                  offsetof(Header, reserved) == 4,
              "header fields");
static_assert(sizeof(AdapterInquiry) == 60, "the adapter inquiry block is 60 bytes");
static_assert(offsetof(AdapterInquiry, adapterCount) == 8 && offsetof(AdapterInquiry, adapterScsiId) == 9 &&
                  offsetof(AdapterInquiry, managerName) == 10 && offsetof(AdapterInquiry, adapterName) == 26 &&
                  offsetof(AdapterInquiry, adapterUnique) == 42 && offsetof(AdapterInquiry, reserved) == 58,
              "adapter inquiry fields");
static_assert(sizeof(DeviceTypeRequest) == 12, "the device type block is 12 bytes");
static_assert(offsetof(DeviceTypeRequest, target) == 8 && offsetof(DeviceTypeRequest, lun) == 9 &&
                  offsetof(DeviceTypeRequest, deviceType) == 10 && offsetof(DeviceTypeRequest, reserved) == 11,
              "device type fields");
static_assert(sizeof(ExecRequest) == 80, "the exec block is 80 bytes");
static_assert(offsetof(ExecRequest, target) == 8 && offsetof(ExecRequest, lun) == 9 &&
                  offsetof(ExecRequest, reserved1) == 10 && offsetof(ExecRequest, bufferLength) == 12 &&
                  offsetof(ExecRequest, buffer) == 16 && offsetof(ExecRequest, senseLength) == 20 &&
                  offsetof(ExecRequest, cdbLength) == 21 && offsetof(ExecRequest, adapterStatus) == 22 &&
                  offsetof(ExecRequest, targetStatus) == 23 && offsetof(ExecRequest, post) == 24 &&
                  offsetof(ExecRequest, reserved2) == 28 && offsetof(ExecRequest, cdb) == 48 &&
                  offsetof(ExecRequest, senseArea) == 64,
              "exec fields");
#endif

// ---- GetASPI32SupportInfo ----
// One 32-bit value: the host adapter count in bits 0-7, a status in bits
// 8-15 (kStatusComplete, or kStatusNoAdapters with none), bits 16-31
// reserved.
constexpr uint32_t SupportInfo(uint32_t reservedBits, int status, int adapters)
{
    return ((reservedBits & 0xFFFFu) << 16) | ((static_cast<uint32_t>(status) & 0xFFu) << 8) |
           (static_cast<uint32_t>(adapters) & 0xFFu);
}
constexpr int SupportStatus(uint32_t info)
{
    return static_cast<int>((info >> 8) & 0xFFu);
}
constexpr int SupportAdapters(uint32_t info)
{
    return static_cast<int>(info & 0xFFu);
}

// The library's two exports: plain C functions, cdecl on i686.
typedef uint32_t (*SupportInfoEntry)(void);
typedef uint32_t (*SendCommandEntry)(void* request);

} // namespace aspi

#endif
