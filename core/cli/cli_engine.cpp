#include "core/cli/cli_engine.h"

#include <utility>

namespace sdk {
namespace core {

CLIEngine::CLIEngine(std::shared_ptr<EventSubscriptions> bus) : bus_(std::move(bus)) { RegisterOptions(); }

void CLIEngine::RegisterOptions() {
  parser_.AddOption(L"-minimize", 0, 0, L"-minimize");
  parser_.AddOption(L"-accept_eula", 0, 0, L"-accept_eula");
  parser_.AddOption(L"-reportpath", 1, 0, L"-reportpath <path_to_report>");
  parser_.AddOption(L"-reportformat", 1, 0, L"-reportformat <json|txt|html>");
  parser_.ParseProcessCommandLine();
}

bool CLIEngine::IsEulaAcceptedOption() const { return parser_.IsSet(L"-accept_eula"); }

TXCLIEngine::TXCLIEngine(std::shared_ptr<EventSubscriptions> bus) : CLIEngine(std::move(bus)) { RegisterOptions(); }

void TXCLIEngine::RegisterOptions() {
  parser_.AddOption(L"-autoscan", 0, 0, L"-autoscan");
  parser_.AddOption(L"-autodelete", 0, 0, L"-autodelete");
  parser_.AddOption(L"-noremove", 0, 0, L"-noremove");
  parser_.AddOption(L"-nodriver", 0, 0, L"-nodriver");
  parser_.AddOption(L"-showlegithooks", 0, 0, L"-showlegithooks");
  parser_.AddOption(L"-pupismalware", 0, 0, L"-pupismalware");
  parser_.AddOption(L"-pumismalware", 0, 0, L"-pumismalware");
  parser_.AddOption(L"-externalrules", 1, 0, L"-externalrules <path_to_yara_file>");
  parser_.AddOption(L"-reportpath", 1, 0, L"-reportpath <path_to_report>");
  parser_.AddOption(L"-reportformat", 1, 0, L"-reportformat <json|txt|html>");
  parser_.AddOption(L"-vtupload", 1, 0, L"-vtupload <yes|no>");
  parser_.ParseProcessCommandLine();
}

}  // namespace core
}  // namespace sdk
