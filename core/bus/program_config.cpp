#include "core/bus/program_config.h"

namespace sdk {
namespace core {

IProgramConfigItem::~IProgramConfigItem() {}

ProgramConfig::ProgramConfig() {
  module.Set(nullptr);
  installation.keep_installation_folder.Set(false);
  installation.no_startup_registration.Set(false);
  updater_disabled.Set(false);
  reserved_switch.Set(false);
  reserved_flag.Set(false);
  report_limit.Set(kDefaultReportLimit);
  report_load_whole.Set(true);
}

}  // namespace core
}  // namespace sdk
