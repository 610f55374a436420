#include "core/exports/module.h"

namespace sdk::core {
namespace {
HMODULE g_module = nullptr;
}

HMODULE LibraryModule() { return g_module; }
void SetLibraryModule(HMODULE module) { g_module = module; }

}  // namespace sdk::core
