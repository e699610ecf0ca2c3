// The program's declarations of SCSI, ASPI and the pass-through record held
// against the simulated machine's own (sim/interfaces/). The two are written
// apart, so that a wrong value or layout in the program fails here instead
// of being shared by the drive and the library that answer it.
#include "aspi32.h"
#include "scsi_commands.h"
#include "win32_surface.h"

#include "interfaces/aspi.h"
#include "interfaces/pass_through.h"
#include "interfaces/scsi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// One row of a constants table, with the program's value beside the simulation's. Both are widened
// to long long, so macros and typed constants of different widths compare by number. An unsigned
// byte 0xFF and an int 255 agree, while a signed char holding the same bits arrives as -1 and does
// not.
struct Value {
    const char* name;
    long long program;
    long long sim;
};

// Uses EXPECT rather than ASSERT, so a mismatch doesn't stop the loop and one run reports every
// row that differs. An empty table passes without checking anything.
void ExpectSameValues(const std::vector<Value>& values)
{
    for (const Value& v : values) {
        // The name is streamed because the assertion text is the same for every row and could not
        // tell which constant failed.
        EXPECT_EQ(v.program, v.sim) << v.name;
    }
}

// One field in both declarations: where it starts and how wide it is.
struct Field {
    // Built by FIELD from the program's spelling only, for example "SRB_GDEVBlock.SRB_Cmd", so a
    // failure points at the program's declaration.
    const char* name;
    size_t programOffset;
    size_t programSize;
    size_t simOffset;
    size_t simSize;
};

// Builds a Field at compile time without creating either record. std::declval appears only inside
// sizeof, which never evaluates it, and an array member gives the size of the whole array rather
// than of a pointer. simField may be a nested path such as header.command, whose offset still
// counts from the start of the outer record. A type containing a bare comma would be split into
// two macro arguments.
#define FIELD(ProgramType, programField, SimType, simField)                                            \
    Field{#ProgramType "." #programField, offsetof(ProgramType, programField),                         \
          sizeof(std::declval<ProgramType&>().programField), offsetof(SimType, simField),              \
          sizeof(std::declval<SimType&>().simField)}

// The three checks cover each other. Offsets show moved fields, and the total size shows a
// difference after the last one. The width check is needed because padding can hide a change: a
// one-byte field at 8 and a four-byte field at 8 both leave the next four-byte field at 12. Types
// are not compared, so signed and unsigned fields of equal width agree.
void ExpectSameLayout(size_t programSize, size_t simSize, const std::vector<Field>& fields)
{
    EXPECT_EQ(programSize, simSize) << "size";
    for (const Field& f : fields) {
        EXPECT_EQ(f.programOffset, f.simOffset) << f.name << " offset";
        EXPECT_EQ(f.programSize, f.simSize) << f.name << " size";
    }
}

TEST(ProgramAndSimulationAgree, ScsiCommandsAndAnswers)
{
    // Rows are matched by hand, so a constant added to both sides is only checked once it has a
    // row here. Removing or renaming one breaks the build instead of silently dropping the check.
    ExpectSameValues({
        {"READ TOC operation code", CDIF_SCSI_READ_TOC, scsi::kOpReadToc},
        {"INQUIRY operation code", CDIF_SCSI_INQUIRY, scsi::kOpInquiry},
        {"INQUIRY block length", CDIF_INQUIRY_CDB_LENGTH, scsi::kInquiryCdbLength},
        {"status GOOD", CDIF_SCSI_STATUS_GOOD, scsi::kStatusGood},
        {"TOC header length", CDIF_TOC_HEADER_SIZE, scsi::kTocHeaderLength},
        {"TOC data length field", CDIF_TOC_DATA_LENGTH_SIZE, scsi::kTocDataLengthSize},
        {"TOC first track byte", CDIF_TOC_FIRST_TRACK_BYTE, scsi::kTocFirstTrackByte},
        {"TOC last track byte", CDIF_TOC_LAST_TRACK_BYTE, scsi::kTocLastTrackByte},
        {"TOC descriptor length", CDIF_TOC_DESCRIPTOR_SIZE, scsi::kTocDescriptorLength},
        {"TOC ADR/CONTROL byte", CDIF_TOC_CONTROL_BYTE, scsi::kTocAdrControlByte},
        {"TOC address byte", CDIF_TOC_ADDRESS_BYTE, scsi::kTocAddressByte},
        {"TOC data track bit", CDIF_TOC_DATA_TRACK, scsi::kTocControlData},
        {"INQUIRY standard length", CDIF_INQUIRY_LENGTH, scsi::kInquiryStandardLength},
        {"INQUIRY additional length byte", CDIF_INQUIRY_ADDITIONAL_LENGTH_BYTE, scsi::kInquiryAdditionalLengthByte},
        {"INQUIRY identification byte", CDIF_INQUIRY_IDENTIFICATION_BYTE, scsi::kInquiryVendorByte},
    });
}

// READ TOC is a 10-byte command; the program sends it in the 12 bytes of an
// ATAPI packet, which the drives take with zeros behind the command.
TEST(ProgramAndSimulationAgree, ReadTocBlockIsTheCommandOrItsAtapiPacket)
{
    // Two lengths are acceptable, so this can't be a row of ExpectSameValues. EXPECT_TRUE prints
    // just the condition, hence the streamed length.
    EXPECT_TRUE(CDIF_READ_TOC_CDB_LENGTH == scsi::kReadTocCdbLength ||
                CDIF_READ_TOC_CDB_LENGTH == scsi::kAtapiPacketLength)
        << CDIF_READ_TOC_CDB_LENGTH;
}

TEST(ProgramAndSimulationAgree, AspiCommandsStatusesAndFlags)
{
    // DTYPE_CDROM is held against a scsi constant, not an aspi one, because the device type ASPI
    // reports is the SCSI peripheral device type.
    ExpectSameValues({
        {"SC_GET_DEV_TYPE", SC_GET_DEV_TYPE, aspi::kCmdGetDeviceType},
        {"SC_EXEC_SCSI_CMD", SC_EXEC_SCSI_CMD, aspi::kCmdExecScsi},
        {"SS_PENDING", SS_PENDING, aspi::kStatusPending},
        {"SS_COMP", SS_COMP, aspi::kStatusComplete},
        {"SS_ABORTED", SS_ABORTED, aspi::kStatusAborted},
        {"SS_ERR", SS_ERR, aspi::kStatusError},
        {"SS_INVALID_CMD", SS_INVALID_CMD, aspi::kStatusInvalidCommand},
        {"SS_INVALID_HA", SS_INVALID_HA, aspi::kStatusInvalidAdapter},
        {"SS_NO_DEVICE", SS_NO_DEVICE, aspi::kStatusNoDevice},
        {"SS_INVALID_SRB", SS_INVALID_SRB, aspi::kStatusInvalidRequest},
        {"SS_NO_ADAPTERS", SS_NO_ADAPTERS, aspi::kStatusNoAdapters},
        {"SRB_DIR_IN", SRB_DIR_IN, aspi::kFlagDataIn},
        {"SRB_EVENT_NOTIFY", SRB_EVENT_NOTIFY, aspi::kFlagEventNotify},
        {"DTYPE_CDROM", DTYPE_CDROM, scsi::kDeviceTypeCdDvd},
        {"sense bytes asked for", CDIF_ASPI_SENSE_LENGTH, aspi::kSenseLength},
    });
}

TEST(ProgramAndSimulationAgree, SupportInfoReadsStatusAndAdapters)
{
    // Every bit of each field set once, and bits where the other field lies.
    const uint32_t infos[] = {0x00000000u, 0x000001FFu, 0x0000E800u, 0xFFFF0102u, 0x12348001u, 0xFFFFFFFFu};
    // These rows test that the two decoders agree, not that either gives a fixed answer. In ASPI's
    // layout the low byte counts adapters and the next byte is the status, so 0x12348001 means
    // status 0x80 with one adapter, and 0x1234 must not leak into either. A side that read the
    // status as signed would give -128 instead of 128.
    for (uint32_t info : infos) {
        // The cast makes a byte-sized macro result compare and print as a number, not a character.
        // std::hex affects only this assertion's own message, so the next one has to repeat it.
        EXPECT_EQ(static_cast<int>(ASPI_SUPPORT_STATUS(info)), aspi::SupportStatus(info)) << std::hex << info;
        EXPECT_EQ(static_cast<int>(ASPI_SUPPORT_ADAPTERS(info)), aspi::SupportAdapters(info)) << std::hex << info;
    }
}

TEST(ProgramAndSimulationAgree, DeviceTypeBlock)
{
    // The simulation groups the leading fields in a nested header while the program declares them
    // flat. The header.* rows prove that the nesting adds no shift.
    ExpectSameLayout(sizeof(SRB_GDEVBlock), sizeof(aspi::DeviceTypeRequest),
                     {
                         FIELD(SRB_GDEVBlock, SRB_Cmd, aspi::DeviceTypeRequest, header.command),
                         FIELD(SRB_GDEVBlock, SRB_Status, aspi::DeviceTypeRequest, header.status),
                         FIELD(SRB_GDEVBlock, SRB_HaId, aspi::DeviceTypeRequest, header.adapter),
                         FIELD(SRB_GDEVBlock, SRB_Flags, aspi::DeviceTypeRequest, header.flags),
                         FIELD(SRB_GDEVBlock, SRB_Hdr_Rsvd, aspi::DeviceTypeRequest, header.reserved),
                         FIELD(SRB_GDEVBlock, SRB_Target, aspi::DeviceTypeRequest, target),
                         FIELD(SRB_GDEVBlock, SRB_Lun, aspi::DeviceTypeRequest, lun),
                         FIELD(SRB_GDEVBlock, SRB_DeviceType, aspi::DeviceTypeRequest, deviceType),
                         FIELD(SRB_GDEVBlock, SRB_Rsvd1, aspi::DeviceTypeRequest, reserved),
                     });
}

TEST(ProgramAndSimulationAgree, ExecBlock)
{
    // SRB_BufPointer and SRB_PostProc are pointer-sized, so the offsets behind them depend on the
    // target being built. A pass therefore speaks for this build's pointer width only. CDBByte and
    // SenseArea are compared as whole arrays, which also holds their capacities together.
    ExpectSameLayout(sizeof(SRB_ExecSCSICmd), sizeof(aspi::ExecRequest),
                     {
                         FIELD(SRB_ExecSCSICmd, SRB_Cmd, aspi::ExecRequest, header.command),
                         FIELD(SRB_ExecSCSICmd, SRB_Status, aspi::ExecRequest, header.status),
                         FIELD(SRB_ExecSCSICmd, SRB_HaId, aspi::ExecRequest, header.adapter),
                         FIELD(SRB_ExecSCSICmd, SRB_Flags, aspi::ExecRequest, header.flags),
                         FIELD(SRB_ExecSCSICmd, SRB_Hdr_Rsvd, aspi::ExecRequest, header.reserved),
                         FIELD(SRB_ExecSCSICmd, SRB_Target, aspi::ExecRequest, target),
                         FIELD(SRB_ExecSCSICmd, SRB_Lun, aspi::ExecRequest, lun),
                         FIELD(SRB_ExecSCSICmd, SRB_Rsvd1, aspi::ExecRequest, reserved1),
                         FIELD(SRB_ExecSCSICmd, SRB_BufLen, aspi::ExecRequest, bufferLength),
                         FIELD(SRB_ExecSCSICmd, SRB_BufPointer, aspi::ExecRequest, buffer),
                         FIELD(SRB_ExecSCSICmd, SRB_SenseLen, aspi::ExecRequest, senseLength),
                         FIELD(SRB_ExecSCSICmd, SRB_CDBLen, aspi::ExecRequest, cdbLength),
                         FIELD(SRB_ExecSCSICmd, SRB_HaStat, aspi::ExecRequest, adapterStatus),
                         FIELD(SRB_ExecSCSICmd, SRB_TargStat, aspi::ExecRequest, targetStatus),
                         FIELD(SRB_ExecSCSICmd, SRB_PostProc, aspi::ExecRequest, post),
                         FIELD(SRB_ExecSCSICmd, SRB_Rsvd2, aspi::ExecRequest, reserved2),
                         FIELD(SRB_ExecSCSICmd, CDBByte, aspi::ExecRequest, cdb),
                         FIELD(SRB_ExecSCSICmd, SenseArea, aspi::ExecRequest, senseArea),
                     });
}

TEST(ProgramAndSimulationAgree, EntryPointTypes)
{
    // is_same demands identical types, including return type and parameters, and the calling
    // convention where the compiler makes it part of the type. The extra parentheses keep the
    // comma between the template arguments from splitting the macro's argument.
    EXPECT_TRUE((std::is_same<CdifSupportInfoProc, aspi::SupportInfoEntry>::value));
    EXPECT_TRUE((std::is_same<CdifSendCommandProc, aspi::SendCommandEntry>::value));
}

// The record as the program's host build declares it: the simulated
// machine's stand-in for the platform's, held against the driver's layout.
TEST(ProgramAndSimulationAgree, PassThroughRecord)
{
    // A mismatch here does not end the test, so the layout below is still compared in the same
    // run.
    ExpectSameValues({
        {"IOCTL_SCSI_PASS_THROUGH_DIRECT", IOCTL_SCSI_PASS_THROUGH_DIRECT, passthrough::kIoctlDirect},
        {"SCSI_IOCTL_DATA_IN", SCSI_IOCTL_DATA_IN, passthrough::kDataIn},
    });
    // FIELD turns its argument into text unexpanded, so failures in this table read "Sptd.Length"
    // rather than the full type name.
    typedef SCSI_PASS_THROUGH_DIRECT Sptd;
    // Padding makes the widths matter here. In the platform's layout DataIn is one byte at 8 and
    // DataTransferLength starts at 12, so a wider DataIn would show only in its size. DataBuffer
    // is a pointer: it follows TimeOutValue at 20 with 4-byte pointers, but alignment moves it to
    // 24 with 8-byte ones, shifting SenseInfoOffset and Cdb as well.
    ExpectSameLayout(sizeof(Sptd), sizeof(passthrough::DirectRequest),
                     {
                         FIELD(Sptd, Length, passthrough::DirectRequest, length),
                         FIELD(Sptd, ScsiStatus, passthrough::DirectRequest, scsiStatus),
                         FIELD(Sptd, PathId, passthrough::DirectRequest, pathId),
                         FIELD(Sptd, TargetId, passthrough::DirectRequest, targetId),
                         FIELD(Sptd, Lun, passthrough::DirectRequest, lun),
                         FIELD(Sptd, CdbLength, passthrough::DirectRequest, cdbLength),
                         FIELD(Sptd, SenseInfoLength, passthrough::DirectRequest, senseInfoLength),
                         FIELD(Sptd, DataIn, passthrough::DirectRequest, dataIn),
                         FIELD(Sptd, DataTransferLength, passthrough::DirectRequest, dataTransferLength),
                         FIELD(Sptd, TimeOutValue, passthrough::DirectRequest, timeOutValue),
                         FIELD(Sptd, DataBuffer, passthrough::DirectRequest, dataBuffer),
                         FIELD(Sptd, SenseInfoOffset, passthrough::DirectRequest, senseInfoOffset),
                         FIELD(Sptd, Cdb, passthrough::DirectRequest, cdb),
                     });
}

} // namespace
