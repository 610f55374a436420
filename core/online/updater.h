#pragma once
// Starts the separate updater program "Updater.exe", which lives in the directory of the running
// process's executable, with a command line that tells it what to update and where. The launch
// keeps no state and may run on any thread.
//
// Each value goes into the command line as one double-quoted argument that the updater's parser
// (the Windows rules for argv) reads back unchanged: backslashes before a double quote or before
// the closing quote are doubled and a double quote inside a value is escaped, so no value can end
// its argument early or add a switch. A value holding a NUL character cannot be passed and
// refuses the launch, and so does an updater path that is not absolute (it would be looked for
// in the current directory).

#include <memory>
#include <string>

#include "core/bus/event_subscriptions.h"
#include "core/bus/program_config.h"
#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

class SDKConfig;

class Updater : public utils::templ::INonCopyable {
 public:
  using Bus = std::shared_ptr<EventSubscriptions>;

  static constexpr wchar_t kUpdaterFileName[] = L"Updater.exe";

  // The program description is borrowed: the core outlives the updater.
  Updater(const ProgramConfig* program, const std::weak_ptr<SDKConfig>& config, const Bus& bus);
  ~Updater() override;

  // "Updater.exe" in the directory of the running process's image.
  std::wstring GetUpdaterPath();

  // Starts the updater, not hidden and not waited for, elevated through "runas" when Windows
  // answers that elevation is required. False when the updater is disabled, the command line
  // cannot be built or the start failed (a missing "Updater.exe" is a failed start).
  bool LaunchUpdateClient(bool restart);

  // The command line's switches and values as the launch passes them (without the program).
  // False when a value cannot be passed.
  bool BuildCommandLine(bool restart, const std::wstring& target, std::wstring* command_line);

  // Test seam: the image path taken as the running process's; empty restores the real one.
  void SetRunningImagePathForTesting(const std::wstring& path) { image_path_override_ = path; }

  // One value as a double-quoted argument that the Windows argv rules read back unchanged.
  // False for a value holding a NUL character.
  static bool QuoteArgument(const std::wstring& value, std::wstring* quoted);

 private:
  std::wstring RunningImagePath();
  static std::wstring UpdaterPathBeside(const std::wstring& image_path);

  Bus bus_;
  const ProgramConfig* program_;
  std::weak_ptr<SDKConfig> config_;
  std::wstring image_path_override_;
};

}  // namespace core
}  // namespace sdk
