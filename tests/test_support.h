// Shared set-up of the host tests: a fresh simulated machine and a fresh
// CdifState for every test, and builders for the answers devices give.
#ifndef OMBRIX_TEST_SUPPORT_H
#define OMBRIX_TEST_SUPPORT_H

#include "cdif.h"
#include "sim_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// cdifState as at process start: transport ASPI, no library, all else zero.
inline void ResetCdifState()
{
    std::memset(&cdifState, 0, sizeof(cdifState));
    cdifState.transport = CDIF_TRANSPORT_ASPI;
    cdifState.library = CDIF_NO_LIBRARY;
}

// Every test starts on a fresh machine and state, and must leave no handle
// open and nothing that a real machine would not forgive.
class CdifTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        ResetCdifState();
    }
    void TearDown() override
    {
        EXPECT_EQ(sim::OpenHandleCount(), 0) << "handles left open";
        for (const std::string& problem : sim::Problems()) {
            ADD_FAILURE() << "simulated machine: " << problem;
        }
        sim::Reset();
        ResetCdifState();
    }
};

// Field by field (the record has padding on the 64-bit host).
inline bool SameState(const CdifState& a, const CdifState& b)
{
    if (a.transport != b.transport || a.library != b.library || a.supportInfo != b.supportInfo ||
        a.sendCommand != b.sendCommand || a.adapterCount != b.adapterCount || a.deviceCount != b.deviceCount ||
        a.selectedIndex != b.selectedIndex || a.lastTrack != b.lastTrack) {
        return false;
    }
    for (int i = 0; i < CDIF_MAX_DEVICES; i++) {
        if (a.deviceAddresses[i].hostAdapter != b.deviceAddresses[i].hostAdapter ||
            a.deviceAddresses[i].target != b.deviceAddresses[i].target ||
            a.deviceAddresses[i].lun != b.deviceAddresses[i].lun || a.driveLetters[i] != b.driveLetters[i]) {
            return false;
        }
    }
    for (int i = 0; i < CDIF_TRACK_ENTRIES; i++) {
        if (a.tracks[i].lba != b.tracks[i].lba || a.tracks[i].audio != b.tracks[i].audio) {
            return false;
        }
    }
    return true;
}

struct TocEntry {
    uint8_t control; // ADR/CONTROL byte: bit 2 set for a data track
    uint8_t track;   // track number byte (0xAA for the lead-out)
    uint32_t lba;
};

// A READ TOC format 0 response: header with the given last track, then the
// descriptors as given.
inline sim::Bytes TocResponse(uint8_t lastTrack, const std::vector<TocEntry>& entries)
{
    size_t dataLength = 2 + 8 * entries.size();
    sim::Bytes r = {static_cast<uint8_t>(dataLength >> 8), static_cast<uint8_t>(dataLength), 1, lastTrack};
    for (const TocEntry& e : entries) {
        r.push_back(0);
        r.push_back(e.control);
        r.push_back(e.track);
        r.push_back(0);
        r.push_back(static_cast<uint8_t>(e.lba >> 24));
        r.push_back(static_cast<uint8_t>(e.lba >> 16));
        r.push_back(static_cast<uint8_t>(e.lba >> 8));
        r.push_back(static_cast<uint8_t>(e.lba));
    }
    return r;
}

// A two-track disc: tracks 1 (audio, 0), 2 (data, 20000), lead-out 69000.
inline sim::Bytes WorkedExampleToc()
{
    return {0x00, 0x1A, 0x01, 0x02,                          // header
            0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // descriptor 0
            0x00, 0x14, 0x02, 0x00, 0x00, 0x00, 0x4E, 0x20,  // descriptor 1
            0x00, 0x10, 0xAA, 0x00, 0x00, 0x01, 0x0D, 0x88}; // descriptor 2
}

// Standard INQUIRY data: additional length n at byte 4, the identification
// text from byte 8 on, zero-padded to 36 bytes at least.
inline sim::Bytes InquiryAnswer(uint8_t additionalLength, const std::string& identification)
{
    sim::Bytes r(8 + identification.size() < 36 ? 36 : 8 + identification.size(), 0);
    r[0] = 0x05;
    r[4] = additionalLength;
    for (size_t i = 0; i < identification.size(); i++) {
        r[8 + i] = static_cast<uint8_t>(identification[i]);
    }
    return r;
}

inline sim::AspiDevice CdromAt(int ha, int target, int lun)
{
    sim::AspiDevice d;
    d.hostAdapter = ha;
    d.target = target;
    d.lun = lun;
    return d;
}

inline sim::Drive DriveOf(char letter, UINT type = DRIVE_CDROM)
{
    sim::Drive d;
    d.letter = letter;
    d.driveType = type;
    return d;
}

// The ASPI requests recorded so far whose SRB_Cmd is command.
inline std::vector<sim::Call> AspiRequests(BYTE command)
{
    std::vector<sim::Call> result;
    for (const sim::Call& c : sim::CallsTo("SendASPI32Command")) {
        if (!c.args.empty() && c.args[0] == command) {
            result.push_back(c);
        }
    }
    return result;
}

inline std::vector<sim::Call> ExecRequests()
{
    return AspiRequests(SC_EXEC_SCSI_CMD);
}

inline std::vector<sim::Call> GetDevTypeRequests()
{
    return AspiRequests(SC_GET_DEV_TYPE);
}

inline std::string Hex(const sim::Bytes& bytes)
{
    std::string s;
    char part[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        std::snprintf(part, sizeof(part), i ? " %02X" : "%02X", bytes[i]);
        s += part;
    }
    return s;
}

inline HANDLE AsHandle(uint64_t value)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

} // namespace testsupport

#endif
