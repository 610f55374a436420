#include "core/exports/system_imports.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "system/security/dynamic_library.h"

// The module's own image (the linker's symbol for its first byte); the delay-load tables are found
// through its headers.
extern "C" BYTE __ImageBase[];

namespace sdk::core {
namespace {

const BYTE* ImageBase() { return __ImageBase; }

// The tables of one delay-loaded library. The toolchain writes relative addresses (the attribute
// bit); absolute ones are read as they are.
struct DelayTables {
  const ImgDelayDescr* descriptor;
  const char* library;
  HMODULE* module;
  FARPROC* addresses;
  const IMAGE_THUNK_DATA32* names;
};

template <typename T>
T* At(const ImgDelayDescr& descriptor, DWORD value) {
  if (value == 0) return nullptr;
  const uintptr_t address =
      (descriptor.grAttrs & dlattrRva) != 0 ? reinterpret_cast<uintptr_t>(ImageBase()) + value : value;
  return reinterpret_cast<T*>(address);
}

DelayTables TablesOf(const ImgDelayDescr& descriptor) {
  return {&descriptor, At<const char>(descriptor, descriptor.rvaDLLName), At<HMODULE>(descriptor, descriptor.rvaHmod),
          At<FARPROC>(descriptor, descriptor.rvaIAT), At<const IMAGE_THUNK_DATA32>(descriptor, descriptor.rvaINT)};
}

// The delay-load descriptors of the module, null-terminated; the linker records no directory of
// them, so the module's link names them (cmake/delay_imports.cmake).
std::atomic<const ImgDelayDescr* const*> g_descriptors{nullptr};

// The library from the system folder only, with one reference of its own; null with the error.
HMODULE LoadSystemLibrary(const char* library, DWORD* error) {
  try {
    std::wstring name;
    for (const char* c = library; *c != '\0'; ++c) name.push_back(static_cast<unsigned char>(*c));
    utils::system::DynamicLibrary loaded(name, utils::system::DynamicLibrary::Source::kSystemFolder);
    if (!loaded.IsLoaded()) {
      *error = loaded.LoadError();
      return nullptr;
    }
    // A reference beyond the object's own, which it releases when it goes.
    HMODULE kept = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(loaded.Handle()),
                            &kept)) {
      *error = GetLastError() != 0 ? GetLastError() : ERROR_MOD_NOT_FOUND;
      return nullptr;
    }
    return kept;
  } catch (...) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
}

// The library's module, loaded on first use and kept until the process ends; the loser of a
// race for the first load drops its own reference.
HMODULE ModuleOf(const DelayTables& tables, DWORD* error) {
  auto* slot = reinterpret_cast<void* volatile*>(tables.module);
  if (void* known = InterlockedCompareExchangePointer(slot, nullptr, nullptr)) return static_cast<HMODULE>(known);
  HMODULE module = LoadSystemLibrary(tables.library, error);
  if (module == nullptr) return nullptr;
  void* earlier = InterlockedCompareExchangePointer(slot, module, nullptr);
  if (earlier != nullptr) {
    FreeLibrary(module);
    return static_cast<HMODULE>(earlier);
  }
  return module;
}

// Looks up one entry point and stores it in its slot of the address table, where the call that
// asked for it and every later call find it.
FARPROC Bind(const DelayTables& tables, size_t index, HMODULE module, DWORD* error) {
  const IMAGE_THUNK_DATA32& name = tables.names[index];
  FARPROC address = nullptr;
  if (IMAGE_SNAP_BY_ORDINAL32(name.u1.Ordinal)) {
    address = GetProcAddress(module, MAKEINTRESOURCEA(IMAGE_ORDINAL32(name.u1.Ordinal)));
  } else {
    const auto* by_name = At<const IMAGE_IMPORT_BY_NAME>(*tables.descriptor, name.u1.AddressOfData);
    address = GetProcAddress(module, reinterpret_cast<const char*>(by_name->Name));
  }
  if (address == nullptr) {
    *error = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&tables.addresses[index]),
                             reinterpret_cast<void*>(address));
  return address;
}

std::atomic<bool> g_bound{false};

}  // namespace

void SetDelayLoadDescriptors(const ImgDelayDescr* const* descriptors) {
  g_descriptors.store(descriptors, std::memory_order_release);
}

bool BindSystemImports() {
  if (g_bound.load(std::memory_order_acquire)) return true;
  const ImgDelayDescr* const* descriptor = g_descriptors.load(std::memory_order_acquire);
  for (; descriptor != nullptr && *descriptor != nullptr; ++descriptor) {
    const DelayTables tables = TablesOf(**descriptor);
    DWORD error = 0;
    HMODULE module = ModuleOf(tables, &error);
    if (module == nullptr) {
      SetLastError(error);
      return false;
    }
    for (size_t index = 0; tables.names[index].u1.AddressOfData != 0; ++index) {
      if (Bind(tables, index, module, &error) == nullptr) {
        SetLastError(error);
        return false;
      }
    }
  }
  g_bound.store(true, std::memory_order_release);
  return true;
}

}  // namespace sdk::core

// The toolchain's delay-load thunks call this on the first call of each entry point. It replaces
// the toolchain's helper, which falls back to the search path when a load fails. The exports bind
// everything before their work starts (BindSystemImports), so a failure here is reached only by a
// call that bypassed them: it raises the structured exception that delay-load failures raise by
// convention (module or entry point not found), with the load's details as its argument.
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot) {
  using namespace sdk::core;
  const DelayTables tables = TablesOf(*descriptor);
  const size_t index = static_cast<size_t>(slot - tables.addresses);
  DWORD error = 0;
  HMODULE module = ModuleOf(tables, &error);
  FARPROC address = module != nullptr ? Bind(tables, index, module, &error) : nullptr;
  if (address != nullptr) return address;

  DelayLoadInfo info = {};
  info.cb = sizeof(info);
  info.pidd = descriptor;
  info.ppfn = slot;
  info.szDll = tables.library;
  const IMAGE_THUNK_DATA32& name = tables.names[index];
  info.dlp.fImportByName = !IMAGE_SNAP_BY_ORDINAL32(name.u1.Ordinal);
  if (info.dlp.fImportByName) {
    info.dlp.szProcName =
        reinterpret_cast<const char*>(At<const IMAGE_IMPORT_BY_NAME>(*descriptor, name.u1.AddressOfData)->Name);
  } else {
    info.dlp.dwOrdinal = IMAGE_ORDINAL32(name.u1.Ordinal);
  }
  info.hmodCur = module;
  info.dwLastError = error;
  char line[160];
  std::snprintf(line, sizeof(line), "tarvexdll: system library %s or its entry point could not be loaded (%lu)\n",
                tables.library, static_cast<unsigned long>(error));
  OutputDebugStringA(line);
  ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(&info);
  const DWORD reason = module == nullptr ? ERROR_MOD_NOT_FOUND : ERROR_PROC_NOT_FOUND;
  RaiseException(VcppException(ERROR_SEVERITY_ERROR, reason), 0, 1, &argument);
  // A handler that resumes may have put an address of its own into the record.
  return info.pfnCur;
}
