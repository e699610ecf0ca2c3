// A console program for the end-to-end tests: it calls the CD interface
// from a stack that lies 0, 4, 8 and 12 bytes off a 16-byte boundary at the
// call, as a Windows caller may leave it (Windows promises 4 bytes, the
// compiler assumes 16), and prints what came back. Where the data buffers
// were shows on the drive's side, in the test libraries' logs. For the
// pass-through transport the check also prints the DataBuffer of every request
// the interface hands to DeviceIoControl, so that a test can tell the
// program's own pointer from a copy that Wine might pass on instead.
//
// Output, one line per event:
//   init ok=1 transport=aspi|passthrough devices=N hook=1
//   ioctl opcode=43 length=1024 buffer=0x0062fd80
//   local offset=4 address=0x0062fd44
//   step offset=4 call_esp=0x0062fd4c select=1 name=HEX report=HEX
// local is where a local of a function called the same way lies, call_esp
// the stack pointer at the calls; texts are base16 of their bytes.
#include "cdif_internal.h"
#include "toc_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#define NAME_BUFFER_SIZE 200

static const unsigned StackOffsets[] = {0, 4, 8, 12};

// Calls function(first, second) with the stack pointer, at the call, 16-byte
// aligned and then lowered by offset bytes; the stack pointer at the call
// goes to *callStack, and the frame pointer restores the stack after. The
// interface's functions are cdecl (the caller removes the arguments), so one
// that takes a single argument ignores the second. The body reaches the
// arguments through the frame, so they have no names here.
extern "C" __attribute__((naked)) int CallOffStack(const void* /* function */, uintptr_t /* first */,
                                                   uintptr_t /* second */, unsigned /* offset */,
                                                   uintptr_t* /* callStack */)
{
    __asm__ volatile("pushl %ebp\n\t"
                     "movl %esp, %ebp\n\t"
                     "movl 20(%ebp), %ecx\n\t" // offset
                     "andl $-16, %esp\n\t"
                     "subl %ecx, %esp\n\t"
                     "subl $8, %esp\n\t"       // the two arguments bring it back to the boundary less offset
                     "pushl 16(%ebp)\n\t"      // second
                     "pushl 12(%ebp)\n\t"      // first
                     "movl 24(%ebp), %eax\n\t" // callStack
                     "movl %esp, (%eax)\n\t"
                     "call *8(%ebp)\n\t"
                     "movl %ebp, %esp\n\t"
                     "popl %ebp\n\t"
                     "ret\n\t");
}

// Called through CallOffStack like the interface, with the offset as its
// argument: where its local lands shows what misalignment a callee sees.
static int PrintLocal(unsigned offset)
{
    volatile BYTE local[4] = {0, 0, 0, 0};
    printf("local offset=%u address=0x%08lx\n", offset,
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&local[0])));
    return local[0];
}

static void PrintHex(const char* text)
{
    for (const char* p = text; *p != 0; p++) {
        printf("%02x", static_cast<unsigned char>(*p));
    }
}

// ---- the interface's requests to DeviceIoControl ----

typedef BOOL(WINAPI* DeviceIoControlProc)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
static DeviceIoControlProc realDeviceIoControl;

static BOOL WINAPI RecordingDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                            DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped)
{
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT && in != nullptr && inSize >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
        const SCSI_PASS_THROUGH_DIRECT* sptd = static_cast<const SCSI_PASS_THROUGH_DIRECT*>(in);
        printf("ioctl opcode=%02x length=%lu buffer=0x%08lx\n", sptd->Cdb[0], sptd->DataTransferLength,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sptd->DataBuffer)));
    }
    return realDeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

// Points this program's own import of DeviceIoControl, which the statically
// linked interface calls through, at the recorder. 1 when it was found.
static int RecordDeviceIoControl(void)
{
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return 0;
    }
    for (const IMAGE_IMPORT_DESCRIPTOR* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; library++) {
        DWORD namesAt = library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesAt);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const IMAGE_IMPORT_BY_NAME* entry =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(entry->Name), "DeviceIoControl") != 0) {
                continue;
            }
            DWORD protection = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection)) {
                return 0;
            }
            realDeviceIoControl = reinterpret_cast<DeviceIoControlProc>(slots->u1.Function);
            slots->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&RecordingDeviceIoControl));
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
            return 1;
        }
    }
    return 0;
}

int main(void)
{
    int hooked = RecordDeviceIoControl();
    int ok = CDIF_Init();
    printf("init ok=%d transport=%s devices=%d hook=%d\n", ok,
           cdifState.transport == CDIF_TRANSPORT_ASPI ? "aspi" : "passthrough", CDIF_GetDeviceCount(), hooked);
    if (!ok || !hooked) {
        CDIF_Shutdown();
        return 1;
    }
    for (unsigned offset : StackOffsets) {
        uintptr_t callStack = 0;
        CallOffStack(reinterpret_cast<const void*>(&PrintLocal), offset, 0, offset, &callStack);
        int selected = CallOffStack(reinterpret_cast<const void*>(&CDIF_SelectDevice), 0, 0, offset, &callStack);
        char name[NAME_BUFFER_SIZE];
        memset(name, 0, sizeof(name));
        CallOffStack(reinterpret_cast<const void*>(&CDIF_GetDeviceName), reinterpret_cast<uintptr_t>(name),
                     sizeof(name), offset, &callStack);
        TocDisplayText[0] = 0;
        if (selected) {
            BuildTocReport();
        }
        printf("step offset=%u call_esp=0x%08lx select=%d name=", offset, static_cast<unsigned long>(callStack),
               selected);
        PrintHex(name);
        printf(" report=");
        PrintHex(TocDisplayText);
        printf("\n");
    }
    (void)fflush(stdout);
    CDIF_Shutdown();
    return 0;
}
