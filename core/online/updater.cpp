#include "core/online/updater.h"

#include "core/cli/command_line_parser.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"
#include "foundation/path/path_info.h"
#include "foundation/text/wide_text.h"
#include "system/os/os_version.h"
#include "system/process/process_info.h"
#include "system/process/process_launch.h"

namespace sdk {
namespace core {

namespace PathHelpers = utils::filesystem::PathHelpers;

namespace {

// "X:\..." or "\\server\...": a path that names one file whatever the current directory and drive.
bool IsFullyQualified(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    wchar_t drive = path[0];
    return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  }
  return path.size() > 2 && path[0] == L'\\' && path[1] == L'\\';
}

}  // namespace

Updater::Updater(const ProgramConfig* program, const std::weak_ptr<SDKConfig>& config, const Bus& bus)
    : bus_(bus), program_(program), config_(config) {}

Updater::~Updater() {}

std::wstring Updater::RunningImagePath() {
  if (!image_path_override_.empty()) return image_path_override_;
  return utils::system::ProcessInfo::Current().GetPath();
}

std::wstring Updater::UpdaterPathBeside(const std::wstring& image_path) {
  utils::filesystem::PathInfo image(image_path, true);
  return PathHelpers::JoinPath(image.directory, kUpdaterFileName);
}

std::wstring Updater::GetUpdaterPath() { return UpdaterPathBeside(RunningImagePath()); }

bool Updater::QuoteArgument(const std::wstring& value, std::wstring* quoted) {
  if (value.find(L'\0') != std::wstring::npos) return false;
  std::wstring text = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : value) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled and the quote itself escaped.
      text.append(backslashes * 2 + 1, L'\\');
    } else {
      text.append(backslashes, L'\\');
    }
    backslashes = 0;
    text += c;
  }
  // Backslashes before the closing quote are doubled so that the quote still closes.
  text.append(backslashes * 2, L'\\');
  text += L'"';
  *quoted = text;
  return true;
}

bool Updater::BuildCommandLine(bool restart, const std::wstring& target, std::wstring* command_line) {
  if (program_ == nullptr || command_line == nullptr) return false;
  // The parameters for a restart: a parser made for the purpose has parsed nothing, so the
  // updater always receives the empty value.
  CommandLineParser parameters;

  struct Switch {
    const wchar_t* name;
    bool has_value;
    std::wstring value;
  };
  const Switch switches[] = {
      {L"-install_path", true, program_->installation.directory.Get()},
      {L"-allowed_types", true, utils::JoinStrings(program_->allowed_types.Get(), L";")},
      {L"-product", true, program_->internal_name.Get()},
      {L"-update_target", true, target},
      {L"-arch", true, utils::system::IsProcess64Bit() ? L"x64" : L"x86"},
  };

  std::wstring line;
  for (const Switch& item : switches) {
    std::wstring quoted;
    if (!QuoteArgument(item.value, &quoted)) return false;
    if (!line.empty()) line += L' ';
    line += item.name;
    line += L' ';
    line += quoted;
  }
  if (restart) {
    std::wstring quoted;
    if (!QuoteArgument(parameters.GetRawArguments(), &quoted)) return false;
    line += L" -restart -params ";
    line += quoted;
  }
  *command_line = line;
  return true;
}

bool Updater::LaunchUpdateClient(bool restart) {
  if (program_ == nullptr || program_->updater_disabled.Get()) return false;

  utils::debug::Debug& log = utils::debug::Debug::Instance();
  std::wstring target = RunningImagePath();
  std::wstring path = UpdaterPathBeside(target);
  CommandLineParser parameters;
  log.Log(utils::debug::kLogInfo, L"[Updater::LaunchUpdate::Client] Starting software update (%ls, %ls), restart = %d",
          target.c_str(), parameters.GetRawArguments().c_str(), restart ? 1 : 0);

  // A relative name would be searched for in the current directory.
  if (!IsFullyQualified(path) || target.empty()) {
    log.Log(utils::debug::kLogWarning, L"[Updater::LaunchUpdate::Client] The running image path is unknown");
    return false;
  }
  std::wstring command_line;
  if (!BuildCommandLine(restart, target, &command_line)) {
    log.Log(utils::debug::kLogWarning, L"[Updater::LaunchUpdate::Client] A value cannot be passed to the updater");
    return false;
  }
  return utils::system::StartProcess(path, command_line, false, false, true);
}

}  // namespace core
}  // namespace sdk
