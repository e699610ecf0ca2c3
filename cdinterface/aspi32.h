// ASPI for Win32: the request blocks and values that Ombrix exchanges with
// WNASPI32.DLL. The library reads these blocks byte for byte, so their
// layout on the 32-bit target is checked below.
//
// The values are plain numbers. Code that only simulates drives off Windows
// (sim/drives/, the SG_IO test library) defines OMBRIX_ASPI32_VALUES_ONLY and
// takes them without the Win32 surface that the request blocks need.
#ifndef OMBRIX_ASPI32_VALUES
#define OMBRIX_ASPI32_VALUES

#define SC_GET_DEV_TYPE 0x01
#define SC_EXEC_SCSI_CMD 0x02

#define SS_PENDING 0x00
#define SS_COMP 0x01
#define SS_ABORTED 0x02
#define SS_ERR 0x04
#define SS_INVALID_CMD 0x80
#define SS_INVALID_HA 0x81
#define SS_NO_DEVICE 0x82
#define SS_INVALID_SRB 0xE0
#define SS_NO_ADAPTERS 0xE8

#define SRB_DIR_IN 0x08
#define SRB_EVENT_NOTIFY 0x40

#define DTYPE_CDROM 0x05

// What GetASPI32SupportInfo returns: a status in bits 8-15, the number of
// host adapters in bits 0-7; the other bits mean nothing here.
#define ASPI_SUPPORT_STATUS(info) (((info) >> 8) & 0xFFu)
#define ASPI_SUPPORT_ADAPTERS(info) ((info) & 0xFFu)

#endif

#if !defined(OMBRIX_ASPI32_VALUES_ONLY) && !defined(OMBRIX_ASPI32_H)
#define OMBRIX_ASPI32_H

#include "win32_surface.h"

#include <cstddef>

#pragma pack(push, 1)

// SC_GET_DEV_TYPE: the device type at one address.
struct SRB_GDEVBlock {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_DeviceType;
    BYTE SRB_Rsvd1;
};

// SC_EXEC_SCSI_CMD: one SCSI command.
struct SRB_ExecSCSICmd {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    WORD SRB_Rsvd1;
    DWORD SRB_BufLen;
    BYTE* SRB_BufPointer;
    BYTE SRB_SenseLen;
    BYTE SRB_CDBLen;
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    void* SRB_PostProc;
    BYTE SRB_Rsvd2[20];
    BYTE CDBByte[16];
    BYTE SenseArea[16];
};

#pragma pack(pop)

typedef DWORD(__cdecl* CdifSupportInfoProc)(void);
typedef DWORD(__cdecl* CdifSendCommandProc)(void* srb);

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SRB_GDEVBlock) == 12, "SRB_GDEVBlock is 12 bytes");
static_assert(offsetof(SRB_GDEVBlock, SRB_Target) == 8, "SRB_GDEVBlock.SRB_Target");
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10, "SRB_GDEVBlock.SRB_DeviceType");
static_assert(sizeof(SRB_ExecSCSICmd) == 80, "SRB_ExecSCSICmd is 80 bytes");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12, "SRB_ExecSCSICmd.SRB_BufLen");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16, "SRB_ExecSCSICmd.SRB_BufPointer");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 20, "SRB_ExecSCSICmd.SRB_SenseLen");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 24, "SRB_ExecSCSICmd.SRB_PostProc");
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 48, "SRB_ExecSCSICmd.CDBByte");
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 64, "SRB_ExecSCSICmd.SenseArea");
#endif

#endif
