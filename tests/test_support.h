// Shared set-up of the host tests: a fresh simulated machine and a fresh
// CdifState for every test, and what the tests share to describe drives.
#ifndef OMBRIX_TEST_SUPPORT_H
#define OMBRIX_TEST_SUPPORT_H

#include "cdif_internal.h"
#include "sim_win32.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// Every test starts on a fresh machine and state, and must leave no handle
// open and nothing that a real machine would not forgive.
class CdifTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Reset();
        CdifResetState();
    }
    void TearDown() override
    {
        EXPECT_EQ(sim::OpenHandleCount(), 0) << "handles left open";
        for (const std::string& problem : sim::Problems()) {
            ADD_FAILURE() << "simulated machine: " << problem;
        }
        sim::Reset();
        CdifResetState();
    }
};

// cdifState byte for byte, so that every field is compared, one added later
// too. The padding stays as the reset left it: the code stores to
// fields only and never copies the record whole.
struct StateSnapshot {
    unsigned char bytes[sizeof(CdifState)];
};

inline StateSnapshot SnapshotState()
{
    StateSnapshot snapshot;
    std::memcpy(snapshot.bytes, &cdifState, sizeof(snapshot.bytes));
    return snapshot;
}

inline ::testing::AssertionResult SameState(const StateSnapshot& before)
{
    const unsigned char* now = reinterpret_cast<const unsigned char*>(&cdifState);
    for (size_t i = 0; i < sizeof(before.bytes); i++) {
        if (before.bytes[i] != now[i]) {
            return ::testing::AssertionFailure() << "cdifState differs from byte " << i << " on";
        }
    }
    return ::testing::AssertionSuccess();
}

// Fills a large stretch of the stack below the caller with a pattern, so
// that a local of the call that follows which is not cleared shows the
// pattern rather than whatever an earlier call happened to leave.
__attribute__((noinline)) inline void DirtyStack(unsigned char pattern)
{
    volatile unsigned char area[64 * 1024];
    for (size_t i = 0; i < sizeof(area); i++) {
        area[i] = pattern;
    }
}

// The same with a pattern of several bytes, repeated.
__attribute__((noinline)) inline void DirtyStackWith(const unsigned char* pattern, size_t length)
{
    volatile unsigned char area[64 * 1024];
    for (size_t i = 0; i < sizeof(area); i++) {
        area[i] = pattern[i % length];
    }
}

// The disc most tests read, as fixture lines: tracks 1 (audio, at 0) and 2
// (data, at 20000), the lead-out at 69000.
inline const std::string kTwoTrackDisc = "track 1 audio 0\ntrack 2 data 20000\nleadout 69000\n";

inline sim::Bytes AnswerBytes(const unsigned char* answer, int length)
{
    return sim::Bytes(answer, answer + length);
}

// Odd bytes as a fixture line of hex words ("inquiry 0a0b...\n"); nothing
// for no bytes.
inline std::string HexLine(const char* keyword, const sim::Bytes& bytes)
{
    if (bytes.empty()) {
        return "";
    }
    std::string line = std::string(keyword) + " ";
    char part[3];
    for (uint8_t b : bytes) {
        std::snprintf(part, sizeof(part), "%02x", b);
        line += part;
    }
    return line + "\n";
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

// The SC_EXEC_SCSI_CMD block that must be sent: all zero but for these
// values and a sense length of 14.
inline sim::Bytes ExpectedAspiRequest(BYTE hostAdapter, BYTE target, BYTE lun, BYTE flags, DWORD bufferLength,
                                      const void* buffer, const sim::Bytes& cdb, HANDLE event)
{
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof(srb));
    srb.SRB_Cmd = 0x02;
    srb.SRB_HaId = hostAdapter;
    srb.SRB_Flags = flags;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    srb.SRB_BufLen = bufferLength;
    srb.SRB_BufPointer = static_cast<BYTE*>(const_cast<void*>(buffer));
    srb.SRB_SenseLen = 14;
    srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
    srb.SRB_PostProc = event;
    std::memcpy(srb.CDBByte, cdb.data(), cdb.size());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&srb);
    return sim::Bytes(p, p + sizeof(srb));
}

// The pass-through record that must be sent: all zero (padding included)
// but for these values, a sense length of 24, data in, a time-out of 10
// seconds and the sense area behind the request.
inline sim::Bytes ExpectedPassThroughRecord(DWORD transferLength, const void* buffer, const sim::Bytes& cdb)
{
    CdifPassThroughRequest record;
    std::memset(&record, 0, sizeof(record));
    record.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    record.sptd.CdbLength = static_cast<UCHAR>(cdb.size());
    record.sptd.SenseInfoLength = 24;
    record.sptd.DataIn = 1;
    record.sptd.DataTransferLength = transferLength;
    record.sptd.TimeOutValue = 10;
    record.sptd.DataBuffer = const_cast<void*>(buffer);
    record.sptd.SenseInfoOffset = offsetof(CdifPassThroughRequest, senseArea);
    std::memcpy(record.sptd.Cdb, cdb.data(), cdb.size());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return sim::Bytes(p, p + sizeof(record));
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
