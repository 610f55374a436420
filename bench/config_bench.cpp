// Loading the configuration store's scrambled file against jansson parsing the same text
// unscrambled from memory.
#include <jansson.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/harness.h"
#include "core/config/tx_config.h"
#include "foundation/buffer/byte_buffer.h"
#include "foundation/encoding/xor_buffer.h"
#include "tests/support/test_files.h"

namespace {

using sdk::core::TXConfig;
using utils::containers::ByteBuffer;

std::string Scrambled(std::string bytes, const ByteBuffer& key) {
  uint32_t index = 0;
  utils::XorBuffer(bytes.data(), &bytes[0], bytes.size(), key.Data(), static_cast<uint32_t>(key.Size()), &index);
  return bytes;
}

// The store's own text of its defaults with a list of folders and a table of items added under
// "config" until the text reaches the size; plain ASCII, as jansson takes the bytes unconverted.
std::string ConfigText(const std::string& defaults, size_t size) {
  json_error_t error;
  json_t* root = json_loads(defaults.c_str(), 0, &error);
  json_t* config = json_object_get(root, "config");
  // A value that differs from its default shows that the store loaded the file.
  json_object_set_new(json_object_get(json_object_get(config, "settings"), "scanner"), "processes", json_false());
  json_t* folders = json_array();
  json_t* items = json_array();
  json_object_set_new(config, "bench_folders", folders);
  json_object_set_new(config, "bench_items", items);
  char text[160];
  size_t estimate = defaults.size();
  for (unsigned i = 0; estimate < size; ++i) {
    std::snprintf(text, sizeof(text), "C:\\Users\\Public\\Documents\\Project %05u\\Reports\\summary-%05u.docx", i, i);
    json_array_append_new(folders, json_string(text));
    json_t* item = json_object();
    json_object_set_new(item, "name", json_string(text + 26));
    json_object_set_new(item, "size", json_integer(1000003LL * i));
    json_object_set_new(item, "checked", json_boolean(i % 3 == 0));
    json_array_append_new(items, item);
    estimate += 255;
  }
  char* dumped = json_dumps(root, JSON_INDENT(4) | JSON_PRESERVE_ORDER);
  std::string out = dumped != nullptr ? dumped : "";
  free(dumped);
  json_decref(root);
  return out;
}

void CompareRead(const txtest::ScratchFolder& scratch, const std::string& defaults, size_t size,
                 const std::string& label) {
  const ByteBuffer key = sdk::core::ConfigurationKey();
  const std::string plain = ConfigText(defaults, size);
  const std::wstring path = scratch.Path(L"config_" + std::to_wstring(size) + L".ini");
  txtest::WriteBytes(path, Scrambled(plain, key));
  TXConfig store(L"BenchProgram", L"Bench Company", path, L"", key, true, nullptr, true);
  if (store.GetBool(L"/config/settings/scanner/processes")) std::printf("    (the store did not load the file)\n");
  bench::Compare("TXConfig::Read, scrambled " + label + " file (" + std::to_string(plain.size()) + " bytes)",
                 {"TXConfig::Read", [&] { store.Read(true); }},
                 {"json_loadb", [&] {
                    json_error_t error;
                    json_decref(json_loadb(plain.data(), plain.size(), 0, &error));
                  }},
                 double(plain.size()), "B", size > 1000000 ? 7 : 31);
}

}  // namespace

TX_BENCH_GROUP(config) {
  txtest::ScratchFolder scratch(L"config_bench");
  const ByteBuffer key = sdk::core::ConfigurationKey();
  // The defaults as the store writes them: a store on a new file, saved once.
  const std::wstring defaults_path = scratch.Path(L"defaults.ini");
  {
    TXConfig store(L"BenchProgram", L"Bench Company", defaults_path, L"", key, false, nullptr, true);
    store.Write(true);
  }
  const std::string stored = txtest::ReadBytes(defaults_path, "");
  const std::string defaults = Scrambled(stored, key);
  if (stored.empty()) {
    std::printf("config: the store wrote no defaults\n");
    return;
  }
  CompareRead(scratch, defaults, 50 * 1000, "50 KB");
  CompareRead(scratch, defaults, 5 * 1000 * 1000, "5 MB");
}
