// Device identification: INQUIRY of the selected device, over either
// transport, turned into a one-line label.
#include "cdif.h"

#include <cstring>

#define INQUIRY_BUFFER_SIZE 512
#define INQUIRY_LENGTH 36

static void PrepareInquiryBlock(BYTE* cdb)
{
    memset(cdb, 0, 6);
    cdb[0] = 0x12;
    cdb[4] = INQUIRY_LENGTH;
}

// Vendor, product and revision as the device sent them, from the first byte
// of 0x20 or above on, bounded by the stated length, the first NUL, the end
// of the data and the caller's buffer.
static void ApplyLabelRule(const unsigned char* data, char* label, int labelSize)
{
    if (labelSize <= 0) {
        return;
    }
    int count = static_cast<int>(data[4]) - 3;
    int p = 8;
    while (p < INQUIRY_BUFFER_SIZE && data[p] < 0x20) {
        p++;
    }
    int copied = 0;
    while (copied < count && copied < labelSize - 1 && p < INQUIRY_BUFFER_SIZE && data[p] != 0) {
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

    alignas(16) unsigned char data[INQUIRY_BUFFER_SIZE];
    memset(data, 0, sizeof(data));

    SRB_ExecSCSICmd srb;
    memset(&srb, 0, sizeof(srb));
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = static_cast<BYTE>(address.hostAdapter);
    srb.SRB_Flags = SRB_DIR_IN;
    srb.SRB_Target = static_cast<BYTE>(address.target);
    srb.SRB_Lun = static_cast<BYTE>(address.lun);
    srb.SRB_BufLen = INQUIRY_LENGTH;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = 14;
    srb.SRB_CDBLen = 6;
    PrepareInquiryBlock(srb.CDBByte);

    cdifState.sendCommand(&srb);
    // The library posts the final status from outside this code: read it afresh each time.
    while (*static_cast<volatile BYTE*>(&srb.SRB_Status) == SS_PENDING) {
        Sleep(20);
    }
    ApplyLabelRule(data, label, labelSize);
}

void CDIF_GetDeviceNamePassThrough(char* label, int labelSize)
{
    alignas(16) unsigned char data[INQUIRY_BUFFER_SIZE];
    memset(data, 0, sizeof(data));

    BYTE cdb[6];
    PrepareInquiryBlock(cdb);
    CdifPassThroughRequest request;
    CdifPreparePassThrough(&request, data, INQUIRY_BUFFER_SIZE, cdb, sizeof(cdb));
    // A drive that cannot be asked leaves the caller's buffer as it was.
    if (!CdifSendPassThrough(&request)) {
        return;
    }
    ApplyLabelRule(data, label, labelSize);
}
