// Loading the configuration store's scrambled file against the plain reader of the same file:
// read it whole, unscramble it, parse it with jansson, and keep the tree until the next read
// frees it, as the store keeps its document. Both unscramble with XorBuffer (the encoding group
// measures it), so that the ratio is the store's own cost.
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

// The whole file's bytes, or the empty text.
std::string ReadWholeFile(const std::wstring& path) {
  std::string bytes;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return bytes;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<size_t>(size));
      bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
    }
  }
  std::fclose(file);
  return bytes;
}

void CompareRead(const txtest::ScratchFolder& scratch, const std::string& defaults, size_t size,
                 const std::string& label) {
  const ByteBuffer key = sdk::core::ConfigurationKey();
  const std::string plain = ConfigText(defaults, size);
  const std::wstring path = scratch.Path(L"config_" + std::to_wstring(size) + L".ini");
  txtest::WriteBytes(path, Scrambled(plain, key));
  TXConfig store(L"BenchProgram", L"Bench Company", path, L"", key, true, nullptr, true);
  if (store.GetBool(L"/config/settings/scanner/processes")) std::printf("    (the store did not load the file)\n");
  json_t* tree = nullptr;
  auto plain_read = [&] {
    std::string bytes = ReadWholeFile(path);
    uint32_t index = 0;
    utils::XorBuffer(bytes.data(), &bytes[0], bytes.size(), key.Data(), static_cast<uint32_t>(key.Size()), &index);
    // The previous tree goes before the new one is built, as the store closes its document first.
    json_decref(tree);
    json_error_t error;
    tree = json_loadb(bytes.data(), bytes.size(), 0, &error);
  };
  plain_read();
  if (json_object_get(tree, "config") == nullptr) std::printf("    (the plain reader did not load the file)\n");
  bench::Compare("TXConfig::Read, scrambled " + label + " file (" + std::to_string(plain.size()) + " bytes)",
                 {"TXConfig::Read", [&] { store.Read(true); }},
                 {"read + unscramble + json_loadb", plain_read}, double(plain.size()), "B",
                 size > 1000000 ? 7 : 31);
  json_decref(tree);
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
