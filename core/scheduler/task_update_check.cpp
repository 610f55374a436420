#include <memory>

#include "core/online/version_manager.h"
#include "core/scheduler/service_reference.h"
#include "core/scheduler/task_types.h"

namespace sdk {
namespace scheduler {

static_assert(TaskUpdateCheck::kStatusOutdated == core::VersionManager::kStatusOutdated,
              "the update check compares with the version manager's outdated status");

bool TaskUpdateCheck::Run() {
  std::shared_ptr<core::VersionManager> versions =
      RequestService<core::VersionManager>(bus, L"get_version_callback");
  if (!versions) return true;
  // Both entries are checked afresh, whatever the first one says.
  int32_t product = versions->GetStatus(core::VersionManager::kEntryProduct, true);
  int32_t secondary = versions->GetStatus(core::VersionManager::kEntrySecondary, true);
  // A failed check (an offline machine) is no news for the host: it would hear of it every hour.
  if (product != kStatusOutdated && secondary != kStatusOutdated) return true;
  return FireAndAsk(L"software_update_available", {}, L"[TaskUpdateCheck] Running");
}

}  // namespace scheduler
}  // namespace sdk
