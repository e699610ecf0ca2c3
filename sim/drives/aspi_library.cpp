// What the ASPI library makes of a request block.
#include "aspi_library.h"

#include "aspi32.h"
#include "front_answers.h"

#include <cstring>

namespace {

void GetDeviceType(SimFixture* fixture, SRB_GDEVBlock* srb, SimAspiRequest* request)
{
    int status = SS_NO_DEVICE;
    SimAspiDevice* device = SimFixture_FindDevice(fixture, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, &status);
    BYTE type = 0;
    if (device != nullptr) {
        status = device->drive.deviceTypeStatus;
        type = static_cast<BYTE>(device->drive.deviceType);
    }
    srb->SRB_DeviceType = type;
    srb->SRB_Status = static_cast<BYTE>(status);
    request->device = device;
    request->result = status;
}

void ExecScsiCommand(SimFixture* fixture, SRB_ExecSCSICmd* srb, SimAspiRequest* request)
{
    int addressStatus = SS_NO_DEVICE;
    SimAspiDevice* device =
        SimFixture_FindDevice(fixture, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun, &addressStatus);
    request->device = device;
    if (device == nullptr) {
        srb->SRB_Status = static_cast<BYTE>(addressStatus);
        request->result = addressStatus;
        return;
    }
    const int room = static_cast<int>(sizeof(srb->CDBByte));
    request->cdbLength = srb->SRB_CDBLen < room ? srb->SRB_CDBLen : room;
    // A fault of the library ends the request before the drive sees it.
    request->status = SimAspi_Fault(&device->drive);
    if (request->status != 0 && device->drive.aspiFaultUnwritten) {
        // Only returned: the block stays as the caller filled it.
        request->result = request->status;
        return;
    }
    if (request->status == 0) {
        SimDrive_Answer(&device->drive, srb->CDBByte, request->cdbLength, srb->SRB_BufLen, &request->answer);
        request->status = SimAspi_Status(&request->answer);
    }
    request->exec = 1;
    request->pending = device->drive.completion == SIMDRIVE_COMPLETION_PENDING;
    request->delayMs = device->drive.completionDelayMs;
    if (request->pending) {
        srb->SRB_Status = SS_PENDING;
        request->result = SS_PENDING;
    } else {
        request->result = request->status;
    }
}

} // namespace

void SimAspi_Send(SimFixture* fixture, void* block, SimAspiRequest* request)
{
    memset(request, 0, sizeof(*request));
    if (block == nullptr) {
        request->command = -1;
        request->result = SS_INVALID_SRB;
        return;
    }
    BYTE* bytes = static_cast<BYTE*>(block);
    request->command = bytes[0];
    // SRB_HaId, the third byte of every block. A request for an adapter that
    // is not there is refused as Wine's own library refuses every request
    // when it has no adapter: returned, nothing written.
    if (bytes[2] >= fixture->adapterCount) {
        request->result = SS_INVALID_SRB;
        return;
    }
    if (bytes[0] == SC_GET_DEV_TYPE) {
        GetDeviceType(fixture, static_cast<SRB_GDEVBlock*>(block), request);
    } else if (bytes[0] == SC_EXEC_SCSI_CMD) {
        ExecScsiCommand(fixture, static_cast<SRB_ExecSCSICmd*>(block), request);
    } else {
        // SRB_Status, the second byte of every block.
        bytes[1] = SS_INVALID_CMD;
        request->result = SS_INVALID_CMD;
    }
}

void SimAspi_CompleteBlock(void* block, const SimAnswer* answer, int status)
{
    SRB_ExecSCSICmd* srb = static_cast<SRB_ExecSCSICmd*>(block);
    const int area = static_cast<int>(sizeof(srb->SenseArea));
    int senseRoom = srb->SRB_SenseLen < area ? srb->SRB_SenseLen : area;
    SimAspi_Complete(answer, status, srb->SRB_BufPointer, srb->SenseArea, senseRoom, &srb->SRB_TargStat,
                     &srb->SRB_Status);
}
