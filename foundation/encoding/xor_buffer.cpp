#include "foundation/encoding/xor_buffer.h"

namespace utils {

void XorBuffer(const void* source, void* destination, uint64_t count, const void* key, uint32_t key_length,
               uint32_t* key_index) {
  if (count == 0 || source == nullptr || destination == nullptr || key == nullptr || key_length == 0 ||
      key_index == nullptr) {
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(destination);
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t index = *key_index % key_length;
  for (uint64_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint8_t>(in[i] ^ k[index]);
    if (++index == key_length) index = 0;
  }
  *key_index = index;
}

}  // namespace utils
