// What the ASPI library makes of a request block.
#include "aspi_library.h"

#include "front_answers.h"
#include "interfaces/aspi.h"

#include <cstdint>
#include <cstring>

namespace {

void GetDeviceType(SimFixture* fixture, aspi::DeviceTypeRequest* srb, SimAspiRequest* request)
{
    int status = aspi::kStatusNoDevice;
    SimAspiDevice* device = SimFixture_FindDevice(fixture, srb->header.adapter, srb->target, srb->lun, &status);
    uint8_t type = 0;
    if (device != nullptr) {
        status = device->drive.deviceTypeStatus;
        type = static_cast<uint8_t>(device->drive.deviceType);
    }
    srb->deviceType = type;
    srb->header.status = static_cast<uint8_t>(status);
    request->device = device;
    request->result = status;
}

void ExecScsiCommand(SimFixture* fixture, aspi::ExecRequest* srb, SimAspiRequest* request)
{
    int addressStatus = aspi::kStatusNoDevice;
    SimAspiDevice* device =
        SimFixture_FindDevice(fixture, srb->header.adapter, srb->target, srb->lun, &addressStatus);
    request->device = device;
    if (device == nullptr) {
        srb->header.status = static_cast<uint8_t>(addressStatus);
        request->result = addressStatus;
        return;
    }
    const int room = static_cast<int>(sizeof(srb->cdb));
    request->cdbLength = srb->cdbLength < room ? srb->cdbLength : room;
    // A fault of the library ends the request before the drive sees it.
    request->status = SimAspi_Fault(&device->drive);
    if (request->status != 0 && device->drive.aspiFaultUnwritten) {
        // Only returned: the block stays as the caller filled it.
        request->result = request->status;
        return;
    }
    if (request->status == 0) {
        SimDrive_Answer(&device->drive, srb->cdb, request->cdbLength, srb->bufferLength, &request->answer);
        request->status = SimAspi_Status(&request->answer);
    }
    request->exec = 1;
    // A drive that takes its time over a command makes it pending whatever the completion says.
    request->pending = device->drive.completion == SIMDRIVE_COMPLETION_PENDING || request->answer.delayMs > 0;
    request->delayMs = SimDrive_TakesMs(&device->drive, &request->answer);
    if (request->pending) {
        srb->header.status = aspi::kStatusPending;
        request->result = aspi::kStatusPending;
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
        request->result = aspi::kStatusInvalidRequest;
        return;
    }
    // Every block starts with the same header.
    aspi::Header* header = static_cast<aspi::Header*>(block);
    request->command = header->command;
    // A request for an adapter that is not there is refused as Wine's own
    // library refuses every request when it has no adapter: returned,
    // nothing written.
    if (header->adapter >= fixture->adapterCount) {
        request->result = aspi::kStatusInvalidRequest;
        return;
    }
    if (header->command == aspi::kCmdGetDeviceType) {
        GetDeviceType(fixture, static_cast<aspi::DeviceTypeRequest*>(block), request);
    } else if (header->command == aspi::kCmdExecScsi) {
        ExecScsiCommand(fixture, static_cast<aspi::ExecRequest*>(block), request);
    } else {
        header->status = aspi::kStatusInvalidCommand;
        request->result = aspi::kStatusInvalidCommand;
    }
}

void SimAspi_CompleteBlock(void* block, const SimAnswer* answer, int status)
{
    aspi::ExecRequest* srb = static_cast<aspi::ExecRequest*>(block);
    const int area = static_cast<int>(sizeof(srb->senseArea));
    int senseRoom = srb->senseLength < area ? srb->senseLength : area;
    SimAspi_Complete(answer, status, srb->buffer, srb->senseArea, senseRoom, &srb->targetStatus,
                     &srb->header.status);
}
