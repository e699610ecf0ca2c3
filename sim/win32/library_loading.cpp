// KERNEL32's run-time loading: WNASPI32.DLL when the fixture names the
// library, kernel32's own exports, and the DLL search.
#include "machine_state.h"

#include <algorithm>

// --- KERNEL32: run-time loading -----------------------------------------------

HMODULE WINAPI LoadLibraryA(LPCSTR fileName)
{
    // One lock covers the check, the count and the record, so the three agree for other threads.
    // The mutex is not recursive: nothing called from here may lock it again.
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "LoadLibraryA";
    call.text = fileName != nullptr ? fileName : "";
    HMODULE result = nullptr;
    if (TheMachine().fixture->hasLibrary && call.text == "WNASPI32.DLL") {
        result = sim::AspiModule();
        // Loads are counted, so two loads need two FreeLibrary calls before the module counts as
        // gone.
        TheMachine().state.loadCount++;
    }
    call.result = sim::AsNumber(result);
    sim::RecordCall(TheMachine().state, std::move(call));
    return result;
}

// --- KERNEL32: the DLL search (SetDllDirectoryA) -------------------------------

namespace sim {
namespace {

// Only the address of this object matters: it serves as the module handle, and GetProcAddress
// compares against it.
HINSTANCE__ kernel32ModuleObject;

// Under the machine's lock: the export of kernel32 that GetProcAddress hands out.
FARPROC Kernel32Export(const std::string& name)
{
    if (name == "SetDllDirectoryA" && TheMachine().config.kernelExportsSetDllDirectory) {
        // The step through void (*)(void) keeps compilers from warning about a cast between unlike
        // function types. The caller must cast back to the real signature before calling.
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&SetDllDirectoryA));
    }
    return nullptr;
}

} // namespace

// Takes no lock, because GetModuleHandleA and GetProcAddress call it while they hold the
// machine's.
HMODULE Kernel32Module()
{
    return &kernel32ModuleObject;
}

void SetKernel32ExportsSetDllDirectory(bool present)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    TheMachine().config.kernelExportsSetDllDirectory = present;
}

BOOL WINAPI SetDllDirectoryA(LPCSTR path)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "SetDllDirectoryA";
    call.text = path != nullptr ? path : "";
    // A null path and an empty one both leave the text empty; this argument, 1 for null, tells
    // them apart in the record.
    call.args.push_back(path == nullptr ? 1 : 0);
    call.result = TRUE;
    RecordCall(TheMachine().state, std::move(call));
    return TRUE;
}

} // namespace sim

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetModuleHandleA";
    call.text = moduleName != nullptr ? moduleName : "";
    std::string lower = call.text;
    // Folds ASCII letters only, whatever the locale, and works on a copy, so the record keeps the
    // caller's spelling. "KERNEL32.DLL" and "Kernel32" both match below.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    HMODULE result = lower == "kernel32.dll" || lower == "kernel32" ? sim::Kernel32Module() : nullptr;
    call.result = sim::AsNumber(result);
    sim::RecordCall(TheMachine().state, std::move(call));
    return result;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "GetProcAddress";
    call.text = procName != nullptr ? procName : "";
    call.args.push_back(sim::AsNumber(module));
    FARPROC result = nullptr;
    // Once the load count is back at 0, the same handle falls through to the last branch and is
    // reported as a problem.
    if (module == sim::AspiModule() && TheMachine().state.loadCount > 0) {
        if (call.text == "GetASPI32SupportInfo" && TheMachine().fixture->exportsSupportInfo) {
            result = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&sim::GetASPI32SupportInfo));
        } else if (call.text == "SendASPI32Command" && TheMachine().fixture->exportsSendCommand) {
            result = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&sim::SendASPI32Command));
        }
    } else if (module == sim::Kernel32Module()) {
        // An unknown name gives null without a problem, since asking for an export that may be
        // absent is legitimate.
        result = sim::Kernel32Export(call.text);
    } else {
        TheMachine().state.problems.push_back("GetProcAddress on a module that is not loaded");
    }
    // Records only whether an export was found, as its address can differ from run to run.
    call.result = result != nullptr ? 1 : 0;
    sim::RecordCall(TheMachine().state, std::move(call));
    return result;
}

BOOL WINAPI FreeLibrary(HMODULE module)
{
    std::lock_guard<std::mutex> lock(TheMachine().mu);
    Call call;
    call.function = "FreeLibrary";
    call.args.push_back(sim::AsNumber(module));
    // Counted before the check, so refused calls count too. After one load and two frees,
    // loadCount is 0, this is 2, and the second call returned FALSE with a problem.
    TheMachine().state.freeLibraryCalls++;
    BOOL result = FALSE;
    if (module == sim::AspiModule() && TheMachine().state.loadCount > 0) {
        TheMachine().state.loadCount--;
        result = TRUE;
    } else {
        TheMachine().state.problems.push_back("FreeLibrary on a module that is not loaded");
    }
    call.result = static_cast<uint64_t>(result);
    sim::RecordCall(TheMachine().state, std::move(call));
    return result;
}
