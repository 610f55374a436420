#pragma once
// The product's command line. CLIEngine registers the options every program of the product
// shares and parses the process command line at once; TXCLIEngine adds the anti-malware
// product's options and parses again. Options are read through the parser (IsSet, GetValue,
// GetRawArguments); the engine itself fires and answers nothing on its bus.
//
// The engines are not polymorphic. A TXCLIEngine held as a CLIEngine must be owned through a
// std::shared_ptr made from the TXCLIEngine pointer (std::shared_ptr<CLIEngine>(new
// TXCLIEngine(bus))), which deletes it as what it is.

#include <memory>
#include <string>

#include "core/bus/event_subscriptions.h"
#include "core/cli/command_line_parser.h"

namespace sdk {
namespace core {

class CLIEngine {
 public:
  explicit CLIEngine(std::shared_ptr<EventSubscriptions> bus);
  CLIEngine(const CLIEngine&) = delete;
  CLIEngine& operator=(const CLIEngine&) = delete;

  // "-minimize", "-accept_eula", "-reportpath", "-reportformat"; then the process command line.
  void RegisterOptions();

  // "-accept_eula" was given.
  bool IsEulaAcceptedOption() const;

  CommandLineParser& Parser() { return parser_; }
  const CommandLineParser& Parser() const { return parser_; }

  // The core moves the engine onto its own bus once it has one.
  void SetBus(std::shared_ptr<EventSubscriptions> bus) { bus_ = std::move(bus); }
  const std::shared_ptr<EventSubscriptions>& Bus() const { return bus_; }

 protected:
  CommandLineParser parser_;
  std::shared_ptr<EventSubscriptions> bus_;
};

class TXCLIEngine : public CLIEngine {
 public:
  explicit TXCLIEngine(std::shared_ptr<EventSubscriptions> bus);

  // The product's eleven options after the shared ones, then the process command line again.
  // Its "-reportpath" and "-reportformat" repeat the shared ones; lookups find the shared ones.
  void RegisterOptions();
};

}  // namespace core
}  // namespace sdk
