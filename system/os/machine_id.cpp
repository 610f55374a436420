#include <string>

#include "foundation/encoding/base64.h"
#include "foundation/text/wide_text.h"
#include "system/os/system_functions.h"

namespace utils {
namespace system {

std::wstring FormatMachineId(const std::wstring& computer_name, uint32_t volume_serial) {
  std::string text =
      WideToAnsi(FormatString(L"%ls-%lx", computer_name.c_str(), static_cast<unsigned long>(volume_serial)));
  return Base64EncodeW(text.data(), text.size());
}

bool GetMachineId(std::wstring* id) {
  std::wstring result = FormatMachineId(GetLocalComputerName(), GetSystemVolumeSerial());
  if (id != nullptr) *id = result;
  return true;
}

}  // namespace system
}  // namespace utils
