// The SCSI commands Ombrix sends, the answers it reads, and the values of
// the requests that carry them on both transports: each named once here.
#ifndef OMBRIX_SCSI_COMMANDS_H
#define OMBRIX_SCSI_COMMANDS_H

// Operation codes (byte 0 of the command block).
#define CDIF_SCSI_READ_TOC 0x43
#define CDIF_SCSI_INQUIRY 0x12

// Command blocks: 12 bytes for READ TOC, 6 for INQUIRY.
#define CDIF_READ_TOC_CDB_LENGTH 12
#define CDIF_INQUIRY_CDB_LENGTH 6

// READ TOC asks for the whole response buffer (bytes 7-8 of the block, most
// significant first) and gets a format 0 answer: a 4-byte header with the
// data length at bytes 0-1 (most significant first, counting the bytes
// after its own two), the first track number at byte 2 and the last at
// byte 3, then 8-byte
// descriptors, ADR/CONTROL at byte 1 (bit 2 set for a data track) and the
// big-endian start address at bytes 4-7.
#define CDIF_TOC_BUFFER_SIZE 1024
#define CDIF_TOC_HEADER_SIZE 4
#define CDIF_TOC_DATA_LENGTH_SIZE 2
#define CDIF_TOC_FIRST_TRACK_BYTE 2
#define CDIF_TOC_LAST_TRACK_BYTE 3
#define CDIF_TOC_DESCRIPTOR_SIZE 8
#define CDIF_TOC_CONTROL_BYTE 1
#define CDIF_TOC_ADDRESS_BYTE 4
#define CDIF_TOC_DATA_TRACK 0x04

// INQUIRY asks for 36 bytes of standard data (byte 4 of the block) into a
// buffer of 512: the additional length at byte 4, the identification text
// from byte 8 on. The pass-through declares the whole buffer.
#define CDIF_INQUIRY_LENGTH 36
#define CDIF_INQUIRY_BUFFER_SIZE 512
#define CDIF_INQUIRY_ADDITIONAL_LENGTH_BYTE 4
#define CDIF_INQUIRY_IDENTIFICATION_BYTE 8

// The status byte of a command that the drive carried out; the pass-through
// reports the drive's status beside the driver's result.
#define CDIF_SCSI_STATUS_GOOD 0x00

// Sense bytes asked for, never read: ASPI and pass-through.
#define CDIF_ASPI_SENSE_LENGTH 14
#define CDIF_PASS_THROUGH_SENSE_LENGTH 24
// Seconds the drive has for one pass-through request.
#define CDIF_PASS_THROUGH_TIMEOUT 10
// Milliseconds between two reads of a polled ASPI request's status.
#define CDIF_INQUIRY_POLL_INTERVAL 20

// Addresses on one ASPI host adapter: targets 0-7, each with LUNs 0-7.
#define CDIF_SCSI_TARGETS 8
#define CDIF_SCSI_LUNS 8

#endif
