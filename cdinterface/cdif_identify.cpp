// Device identification: INQUIRY of the selected device, over either
// transport, turned into a one-line label.
#include "cdif_internal.h"

#include <cstring>

// Bytes below this one are skipped before the label starts.
#define FIRST_LABEL_BYTE 0x20
// The additional length counts the bytes from byte 5 on; the label starts at byte 8.
#define ADDITIONAL_LENGTH_BEFORE_LABEL 3

static void PrepareInquiryBlock(BYTE* cdb)
{
    memset(cdb, 0, CDIF_INQUIRY_CDB_LENGTH);
    cdb[0] = CDIF_SCSI_INQUIRY;
    cdb[4] = CDIF_INQUIRY_LENGTH;
}

void CDIF_ParseDeviceName(const BYTE* data, int dataSize, char* label, int labelSize)
{
    if (labelSize <= 0) {
        return;
    }
    int count = dataSize > CDIF_INQUIRY_ADDITIONAL_LENGTH_BYTE
                    ? static_cast<int>(data[CDIF_INQUIRY_ADDITIONAL_LENGTH_BYTE]) - ADDITIONAL_LENGTH_BEFORE_LABEL
                    : 0;
    int p = CDIF_INQUIRY_IDENTIFICATION_BYTE;
    while (p < dataSize && data[p] < FIRST_LABEL_BYTE) {
        p++;
    }
    int copied = 0;
    while (copied < count && copied < labelSize - 1 && p < dataSize && data[p] != 0) {
        label[copied++] = static_cast<char>(data[p++]);
    }
    label[copied] = 0;
}

void CDIF_GetDeviceName(char* label, int labelSize)
{
    if (cdifState.transport != CDIF_TRANSPORT_ASPI) {
        CDIF_GetDeviceNamePassThrough(label, labelSize);
        return;
    }
    const CdifDeviceAddress& address = cdifState.deviceAddresses[cdifState.selectedIndex];

    BYTE reserved[CDIF_INQUIRY_BUFFER_SIZE + CDIF_BUFFER_ALIGNMENT];
    BYTE* data = CdifAlignBuffer(reserved);
    memset(data, 0, CDIF_INQUIRY_BUFFER_SIZE);

    SRB_ExecSCSICmd srb;
    memset(&srb, 0, sizeof(srb));
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = static_cast<BYTE>(address.hostAdapter);
    srb.SRB_Flags = SRB_DIR_IN;
    srb.SRB_Target = static_cast<BYTE>(address.target);
    srb.SRB_Lun = static_cast<BYTE>(address.lun);
    srb.SRB_BufLen = CDIF_INQUIRY_LENGTH;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = CDIF_ASPI_SENSE_LENGTH;
    srb.SRB_CDBLen = CDIF_INQUIRY_CDB_LENGTH;
    PrepareInquiryBlock(srb.CDBByte);

    // Only a pending request is waited for. Any other returned value is final,
    // and a library may return an error without writing SRB_Status, which
    // then still reads SS_PENDING: such a device gets no name.
    DWORD returned = cdifState.sendCommand(&srb);
    if (returned == SS_PENDING) {
        // The library posts the final status from outside this code: read it afresh each time.
        while (*static_cast<volatile BYTE*>(&srb.SRB_Status) == SS_PENDING) {
            Sleep(CDIF_INQUIRY_POLL_INTERVAL);
        }
    } else if (returned != SS_COMP) {
        return;
    }
    CDIF_ParseDeviceName(data, CDIF_INQUIRY_BUFFER_SIZE, label, labelSize);
}

void CDIF_GetDeviceNamePassThrough(char* label, int labelSize)
{
    BYTE reserved[CDIF_INQUIRY_BUFFER_SIZE + CDIF_BUFFER_ALIGNMENT];
    BYTE* data = CdifAlignBuffer(reserved);
    memset(data, 0, CDIF_INQUIRY_BUFFER_SIZE);

    BYTE cdb[CDIF_INQUIRY_CDB_LENGTH];
    PrepareInquiryBlock(cdb);
    CdifPassThroughRequest request;
    CdifPreparePassThrough(&request, data, CDIF_INQUIRY_BUFFER_SIZE, cdb, sizeof(cdb));
    // A drive that cannot be asked, or that fails the INQUIRY, leaves the caller's buffer as it was.
    if (!CdifSendPassThrough(&request)) {
        return;
    }
    // The label comes from the bytes that arrived alone.
    CDIF_ParseDeviceName(data, static_cast<int>(CdifReceivedLength(&request, CDIF_INQUIRY_BUFFER_SIZE)), label,
                         labelSize);
}
