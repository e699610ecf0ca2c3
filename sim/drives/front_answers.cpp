// The fronts before a simulated drive: ASPI, sg and the Windows pass-through.
#include "front_answers.h"

#include "interfaces/aspi.h"
#include "interfaces/scsi.h"

#include <atomic>
#include <cstring>

// One more request on a front whose first `faults` requests fail (or all of them).
static int UsesUpFault(SimDrive* drive, int faults)
{
    int request = ++drive->frontRequests;
    return faults == SIMDRIVE_ALWAYS || request <= faults;
}

static void CopyData(const SimAnswer* answer, unsigned char* buffer)
{
    if (answer->length > 0 && buffer != nullptr) {
        memcpy(buffer, answer->data, static_cast<size_t>(answer->length));
    }
}

// The sense bytes that fit into room; how many.
static int CopySense(const SimAnswer* answer, unsigned char* area, int room)
{
    int length = answer->senseLength < room ? answer->senseLength : room;
    if (length <= 0 || area == nullptr) {
        return 0;
    }
    memcpy(area, answer->sense, static_cast<size_t>(length));
    return length;
}

int SimAspi_Fault(SimDrive* drive)
{
    return UsesUpFault(drive, drive->aspiFaults) ? drive->aspiFaultStatus : 0;
}

int SimAspi_Status(const SimAnswer* answer)
{
    return answer->status == scsi::kStatusGood ? aspi::kStatusComplete : aspi::kStatusError;
}

void SimAspi_Complete(const SimAnswer* answer, int aspiStatus, unsigned char* buffer, unsigned char* senseArea,
                      int senseRoom, volatile unsigned char* targetStatus, volatile unsigned char* status)
{
    CopyData(answer, buffer);
    CopySense(answer, senseArea, senseRoom);
    if (targetStatus != nullptr) {
        *targetStatus = static_cast<unsigned char>(answer->status);
    }
    // The caller may read the block as soon as the status has changed.
    std::atomic_thread_fence(std::memory_order_release);
    if (status != nullptr) {
        *status = static_cast<unsigned char>(aspiStatus);
    }
    // And the status before the event that the caller signals next.
    std::atomic_thread_fence(std::memory_order_release);
}

int SimPassThrough_Refuses(SimDrive* drive)
{
    return UsesUpFault(drive, drive->driverRefusals);
}

void SimSg_Complete(const SimAnswer* answer, unsigned char* buffer, unsigned long dxferLength,
                    unsigned char* senseBuffer, int maxSense, SimSgResult* result)
{
    CopyData(answer, buffer);
    result->senseWritten = CopySense(answer, senseBuffer, maxSense);
    result->status = answer->status;
    result->maskedStatus = (answer->status >> 1) & 0x7F;
    result->driverStatus = result->senseWritten > 0 ? SIMSG_DRIVER_SENSE : 0;
    unsigned long transferred = static_cast<unsigned long>(answer->length);
    result->resid = transferred < dxferLength ? static_cast<int>(dxferLength - transferred) : 0;
    result->info = answer->status != scsi::kStatusGood || result->driverStatus != 0 ? SIMSG_INFO_CHECK
                                                                                        : SIMSG_INFO_OK;
}

void SimPassThrough_Complete(const SimAnswer* answer, unsigned char* buffer, unsigned char* senseArea,
                             int senseRoom, SimPassThroughResult* result)
{
    CopyData(answer, buffer);
    result->senseInfoLength = CopySense(answer, senseArea, senseRoom);
    result->scsiStatus = answer->status;
    result->dataTransferLength = static_cast<unsigned long>(answer->length);
}
