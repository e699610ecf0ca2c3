// The SCSI commands that a simulated drive answers, named here and nowhere
// else in simdrive/, so that they can later take the program's own names.
#ifndef OMBRIX_SIMDRIVE_SCSI_COMMANDS_H
#define OMBRIX_SIMDRIVE_SCSI_COMMANDS_H

#define SIMDRIVE_OPCODE_INQUIRY 0x12
#define SIMDRIVE_OPCODE_READ_TOC 0x43

// Standard INQUIRY data: 36 bytes, of which 8-35 identify the drive
// (vendor 8, product 16, revision 4).
#define SIMDRIVE_INQUIRY_LENGTH 36
#define SIMDRIVE_INQUIRY_NAME_OFFSET 8
#define SIMDRIVE_INQUIRY_NAME_LENGTH 28

// READ TOC format 0: a 4-byte header, then 8 bytes per track and the lead-out.
#define SIMDRIVE_TOC_HEADER_LENGTH 4
#define SIMDRIVE_TOC_DESCRIPTOR_LENGTH 8
#define SIMDRIVE_TOC_LEADOUT_NUMBER 0xAA
// ADR 1 (the Q channel holds the position) with control 0 (audio) or 4 (data).
#define SIMDRIVE_TOC_CONTROL_AUDIO 0x10
#define SIMDRIVE_TOC_CONTROL_DATA 0x14

#endif
