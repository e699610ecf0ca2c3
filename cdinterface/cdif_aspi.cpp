// ASPI transport: the device scan and the execution of one data-in command.
#include "cdif_internal.h"

#include <cstring>

int CDIF_ScanAspiDevices(void)
{
    int found = 0;
    for (int adapter = 0; adapter < cdifState.adapterCount; adapter++) {
        for (int target = 0; target < CDIF_SCSI_TARGETS; target++) {
            for (int lun = 0; lun < CDIF_SCSI_LUNS; lun++) {
                SRB_GDEVBlock srb;
                memset(&srb, 0, sizeof(srb));
                srb.SRB_Cmd = SC_GET_DEV_TYPE;
                srb.SRB_HaId = static_cast<BYTE>(adapter);
                srb.SRB_Target = static_cast<BYTE>(target);
                srb.SRB_Lun = static_cast<BYTE>(lun);
                cdifState.sendCommand(&srb);
                // Every address is asked, but only as many devices are kept as the table holds.
                if (srb.SRB_Status == SS_COMP && srb.SRB_DeviceType == DTYPE_CDROM &&
                    found < CDIF_MAX_DEVICES) {
                    cdifState.deviceAddresses[found].hostAdapter = adapter;
                    cdifState.deviceAddresses[found].target = target;
                    cdifState.deviceAddresses[found].lun = lun;
                    found++;
                }
            }
        }
    }
    return found;
}

int CDIF_ExecCommandAspi(void* buffer, DWORD transferLength, BYTE hostAdapter, BYTE target,
                         BYTE lun, const BYTE* cdb, DWORD cdbLength, DWORD* received)
{
    SRB_ExecSCSICmd srb;
    if (cdbLength > sizeof(srb.CDBByte)) {
        return 0;
    }
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        return 0;
    }
    memset(&srb, 0, sizeof(srb));
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = hostAdapter;
    srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    srb.SRB_BufLen = transferLength;
    srb.SRB_BufPointer = static_cast<BYTE*>(buffer);
    srb.SRB_SenseLen = CDIF_ASPI_SENSE_LENGTH;
    srb.SRB_CDBLen = static_cast<BYTE>(cdbLength);
    srb.SRB_PostProc = event;
    memcpy(srb.CDBByte, cdb, cdbLength);

    // The library may finish on a thread of its own; until it signals, it
    // still owns the block and the buffer.
    if (cdifState.sendCommand(&srb) == SS_PENDING) {
        WaitForSingleObject(event, INFINITE);
    }
    CloseHandle(event);
    // ASPI says nothing of how many bytes came in: the whole buffer counts.
    *received = transferLength;
    return srb.SRB_Status == SS_COMP ? 1 : 0;
}
