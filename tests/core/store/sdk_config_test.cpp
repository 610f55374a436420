#include "core/config/sdk_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/config/tx_config.h"
#include "foundation/text/wide_text.h"
#include "tests/core/store/store_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using sdk::core::SDKConfig;
using sdk::core::TXConfig;
using store_test::EventCounter;
using store_test::ScratchProduct;
using store_test::Xor;
using txtest::ReadBytes;
using txtest::ScratchFolder;
using txtest::WriteBytes;
using utils::containers::ByteBuffer;

namespace {

using Bus = std::shared_ptr<EventSubscriptions>;

const wchar_t kTheme[] = L"/config/settings/theme";
const wchar_t kAutoStart[] = L"/config/settings/auto_start";
const std::string kMissing = "<missing>";

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : log_(logs_.Path(L"log.txt")) {}

  std::wstring ConfigPath() const { return folder_.Path(L"config.ini"); }
  std::string Key() const { return store_test::KeyString(key_); }
  std::string Plain(const std::string& json) const { return Xor(json, Key()); }

  std::unique_ptr<TXConfig> Open(bool read_only = false, const Bus& bus = Bus()) {
    return std::make_unique<TXConfig>(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, read_only, bus);
  }
  // A file and backup holding theme = value, written by a store of its own.
  std::string Prepare(const std::wstring& theme) {
    auto store = Open();
    EXPECT_TRUE(store->SetString(kTheme, theme));
    std::string bytes = ReadBytes(ConfigPath());
    EXPECT_EQ(bytes, product_.Backup());
    log_.Clear();
    return bytes;
  }

  ScratchFolder folder_{L"store"};
  ScratchFolder logs_{L"storelog"};
  ScratchProduct product_;
  store_test::LogCapture log_;
  ByteBuffer key_ = store_test::TestKey();
};

// The file is the serialised document, 8-bit (code units above U+00FF as "?"), XOR-ed with the key
// from index 0; the backup holds the same bytes; a second store reads the value back.
TEST_F(StoreTest, ScrambledFileRoundTrip) {
  const ByteBuffer keys[] = {store_test::TestKey(), ByteBuffer(), sdk::core::ConfigurationKey()};
  for (const ByteBuffer& key : keys) {
    SCOPED_TRACE(store_test::KeyString(key));
    key_ = key;
    DeleteFileW(ConfigPath().c_str());
    product_.DeleteBackupValue();
    Bus bus = EventSubscriptions::Create();
    EventCounter changed(bus, L"config_changed");
    auto store = Open(false, bus);
    ASSERT_TRUE(store->SetString(kTheme, L"caf\u00e9 \u0416"));
    EXPECT_EQ(1, changed.Count());

    std::string raw = ReadBytes(ConfigPath());
    std::string plain = Xor(raw, Key());
    ASSERT_GT(plain.size(), 40u);
    EXPECT_EQ('{', plain[0]);  // no byte-order mark
    EXPECT_EQ(std::string::npos, plain.find('\0'));
    EXPECT_NE(std::string::npos, plain.find("\"theme\": \"caf\xE9 ?\""));
    EXPECT_EQ(utils::WideToAnsi(store->GetData().GetText()), plain);
    if (key.Empty()) {
      EXPECT_EQ(plain, raw);
    }

    DWORD type = 0;
    EXPECT_EQ(raw, product_.Backup(&type));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    // Nothing is left beside the file.
    EXPECT_EQ(std::vector<std::wstring>{L"config.ini"}, folder_.Entries());

    log_.Clear();
    auto again = Open();
    EXPECT_EQ(L"caf\u00e9 ?", again->GetString(kTheme));
    EXPECT_FALSE(log_.Has("searching backup"));
  }
}

// A descrambled NUL ends the text; what comes before it is the configuration.
TEST_F(StoreTest, TextEndsAtFirstNul) {
  std::string json = "{\"config\": {\"settings\": {\"theme\": \"nul\"}}}";
  json.push_back('\0');
  json += "{ not json";
  ASSERT_TRUE(WriteBytes(ConfigPath(), Plain(json)));
  auto store = Open(true);
  EXPECT_EQ(L"nul", store->GetString(kTheme));
  EXPECT_FALSE(log_.Has("searching backup"));
}

// The registry copy is loaded when the file cannot be, and both are written again from it.
TEST_F(StoreTest, BackupRestoresMissingOrDamagedFile) {
  struct Case {
    const char* name;
    int kind;
  };
  const Case cases[] = {{"missing", 0}, {"empty", 1}, {"garbage", 2}, {"top-level array", 3},
                        {"truncated", 4}, {"100 MiB", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string good = Prepare(L"from backup");
    switch (c.kind) {
      case 0: ASSERT_TRUE(DeleteFileW(ConfigPath().c_str())); break;
      case 1: ASSERT_TRUE(WriteBytes(ConfigPath(), "")); break;
      case 2: ASSERT_TRUE(WriteBytes(ConfigPath(), std::string("\x01\xfe\x7f garbage \x80\x90", 14))); break;
      case 3: ASSERT_TRUE(WriteBytes(ConfigPath(), Plain("[1, 2]"))); break;
      case 4: ASSERT_TRUE(WriteBytes(ConfigPath(), good.substr(0, good.size() / 2))); break;
      case 5: ASSERT_TRUE(txtest::MakeSizedFile(ConfigPath(), 0x6400000)); break;
    }
    auto store = Open();
    EXPECT_EQ(L"from backup", store->GetString(kTheme));
    EXPECT_EQ(good, ReadBytes(ConfigPath()));
    EXPECT_EQ(good, product_.Backup());
    EXPECT_EQ(1, log_.Count("CRITICAL\t[SDKConfig] Unable to unserialize existing config (or empty), searching backup..."));
    EXPECT_TRUE(log_.Has("INFO\t[SDKConfig] Backup found, loading: " + std::to_string(good.size()) + " bytes"));
  }
}

TEST_F(StoreTest, NoFileAndNoBackupStartsFromDefaults) {
  auto store = Open();
  EXPECT_EQ(L"clear", store->GetString(kTheme));
  EXPECT_EQ(2, log_.Count("CRITICAL"));
  EXPECT_TRUE(log_.Has("[SDKConfig] No backup found, starting with empty config"));
  EXPECT_TRUE(folder_.Entries().empty());
  EXPECT_FALSE(product_.HasBackup());
}

// A copy that does not load either (damaged, or scrambled with another key) is not written over
// the file and over itself.
TEST_F(StoreTest, UnloadableBackupIsNotWrittenBack) {
  const std::string damaged_file = std::string("\x13\x37 broken", 9);
  std::string other_key_backup = Xor("{\"config\": {\"settings\": {\"theme\": \"other key\"}}}", "AnotherKeyOf20Chars0");
  const std::string backups[] = {std::string("\x00\x11 also broken", 14), other_key_backup};
  for (const std::string& backup : backups) {
    ASSERT_TRUE(WriteBytes(ConfigPath(), damaged_file));
    ASSERT_TRUE(product_.SetBackup(backup));
    log_.Clear();
    auto store = Open();
    EXPECT_EQ(L"clear", store->GetString(kTheme));
    EXPECT_EQ(damaged_file, ReadBytes(ConfigPath()));
    EXPECT_EQ(backup, product_.Backup());
    EXPECT_TRUE(log_.Has("[SDKConfig] Backup cannot be loaded"));
  }
}

// Read-only: file and backup stay, no event. Without a bus a value changes in memory; with one,
// the write goes through the bus and the store reloads its unchanged file, so what is read
// afterwards is the file's value. A local write still changes the value in memory only.
TEST_F(StoreTest, ReadOnlyStoreWritesNothing) {
  std::string saved = Prepare(L"saved");
  for (bool with_bus : {false, true}) {
    SCOPED_TRACE(with_bus ? "bus" : "no bus");
    Bus bus = with_bus ? EventSubscriptions::Create() : Bus();
    std::unique_ptr<EventCounter> changed;
    std::unique_ptr<EventCounter> offered;
    if (bus) changed = std::make_unique<EventCounter>(bus, L"config_changed");
    if (bus) offered = std::make_unique<EventCounter>(bus, L"write_config_bool");
    auto store = Open(true, bus);
    EXPECT_EQ(L"saved", store->GetString(kTheme));
    EXPECT_TRUE(store->SetString(kTheme, L"changed"));
    EXPECT_TRUE(store->SetBool(kAutoStart, true));
    EXPECT_EQ(with_bus ? L"saved" : L"changed", store->GetString(kTheme));
    EXPECT_EQ(!with_bus, store->GetBool(kAutoStart));
    EXPECT_TRUE(store->SetString(kTheme, L"local", true, true));
    EXPECT_EQ(L"local", store->GetString(kTheme));
    EXPECT_TRUE(store->Write(false));
    if (changed) {
      EXPECT_EQ(0, changed->Count());
      EXPECT_EQ(1, offered->Count());
    }
    EXPECT_EQ(saved, ReadBytes(ConfigPath()));
    EXPECT_EQ(saved, product_.Backup());
    EXPECT_EQ(std::vector<std::wstring>{L"config.ini"}, folder_.Entries());
  }

  // Restored from the backup in memory; the missing file is not written.
  ASSERT_TRUE(DeleteFileW(ConfigPath().c_str()));
  auto store = Open(true);
  EXPECT_EQ(L"saved", store->GetString(kTheme));
  EXPECT_TRUE(folder_.Entries().empty());
  EXPECT_EQ(saved, product_.Backup());
}

// Setters offer the write on the bus. A subscriber that takes it makes the store reload; the
// store's own handler sets and saves it without a reload; a false answer leaves it to the store.
TEST_F(StoreTest, WritesAreOfferedOnTheBusFirst) {
  struct Taker {
    static EventValue Answer(void* context, const EventValueList& arguments) {
      auto* taker = static_cast<Taker*>(context);
      ++taker->calls;
      if (arguments.size() == 2) taker->path = arguments[0].text;
      return taker->answer;
    }
    EventValue answer;
    int calls = 0;
    std::wstring path;
  };
  Prepare(L"saved");
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    Bus bus = EventSubscriptions::Create();
    EventCounter reads(bus, L"override_read_config");
    EventCounter changed(bus, L"config_changed");
    Taker taker;
    if (variant == 1) taker.answer = EventValue(true);
    if (variant == 2) taker.answer = EventValue(false);
    if (variant != 0) bus->Subscribe(L"write_config_bool", &taker, &Taker::Answer, &taker, 20);
    auto store = Open(false, bus);
    int reads_before = reads.Count();

    EXPECT_TRUE(store->SetBool(kAutoStart, true));
    switch (variant) {
      case 0:  // the store's own handler
        EXPECT_EQ(reads_before, reads.Count());
        EXPECT_TRUE(store->GetBool(kAutoStart));
        EXPECT_EQ(1, changed.Count());
        break;
      case 1:  // taken over: reloaded, nothing set or saved here
        EXPECT_EQ(kAutoStart, taker.path);
        EXPECT_EQ(reads_before + 1, reads.Count());
        EXPECT_FALSE(store->GetBool(kAutoStart));
        EXPECT_EQ(0, changed.Count());
        break;
      case 2:  // a false answer stops the chain; the store sets and saves itself
        EXPECT_EQ(1, taker.calls);
        EXPECT_TRUE(store->GetBool(kAutoStart));
        EXPECT_EQ(1, changed.Count());
        break;
    }
    EXPECT_EQ(variant != 1, Open()->GetBool(kAutoStart));
    store->SetBool(kAutoStart, false, true, true);
  }
}

// Each handler answers only with its exact argument count; the value is the member of its type.
TEST_F(StoreTest, BusHandlers) {
  Bus bus = EventSubscriptions::Create();
  auto store = Open(false, bus);
  const EventValue path(L"/config/settings/language");
  const EventValue text_path(kTheme);
  const EventValue list_path(L"/config/settings/rtp/doclock_folders");
  const EventValue flag_path(kAutoStart);
  struct Case {
    const wchar_t* event;
    EventValueList arguments;
    int32_t answer_type;
  };
  const Case cases[] = {
      {L"read_config_bool", {flag_path}, sdk::core::kEventValueBool},
      {L"read_config_bool", {flag_path, flag_path}, sdk::core::kEventValueEmpty},
      {L"read_config_bool", {}, sdk::core::kEventValueEmpty},
      {L"read_config_number", {path}, sdk::core::kEventValueInt64},
      {L"read_config_number", {path, path}, sdk::core::kEventValueEmpty},
      {L"read_config_string", {text_path}, sdk::core::kEventValueString},
      {L"read_config_string", {}, sdk::core::kEventValueEmpty},
      {L"read_config_string_vector", {list_path}, sdk::core::kEventValueStringList},
      {L"read_config_string_vector", {list_path, list_path}, sdk::core::kEventValueEmpty},
      {L"write_config_bool", {flag_path, EventValue(true)}, sdk::core::kEventValueBool},
      {L"write_config_bool", {flag_path}, sdk::core::kEventValueEmpty},
      {L"write_config_number", {path, EventValue(static_cast<int64_t>(1031))}, sdk::core::kEventValueBool},
      {L"write_config_number", {path, path, path}, sdk::core::kEventValueEmpty},
      {L"write_config_string", {text_path, EventValue(L"dark")}, sdk::core::kEventValueBool},
      {L"write_config_string", {text_path}, sdk::core::kEventValueEmpty},
      {L"write_config_string_vector", {list_path, EventValue(utils::StringList{L"C:\\a"})}, sdk::core::kEventValueBool},
      {L"write_config_string_vector", {}, sdk::core::kEventValueEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << utils::WideToAnsi(c.event) << " with " << c.arguments.size());
    EventValue answer = bus->Fire(c.event, c.arguments);
    EXPECT_EQ(c.answer_type, answer.type);
    if (answer.type == sdk::core::kEventValueBool && std::wstring(c.event).find(L"write") == 0) {
      EXPECT_TRUE(answer.flag);
    }
  }
  EXPECT_TRUE(store->GetBool(kAutoStart));
  EXPECT_EQ(1031, store->GetNumber(L"/config/settings/language"));
  EXPECT_EQ(L"dark", store->GetString(kTheme));
  EXPECT_EQ(utils::StringList{L"C:\\a"}, store->GetStringList(L"/config/settings/rtp/doclock_folders"));

  // Every write was saved; "read_config" answers the text last written, whatever its arguments.
  auto again = Open();
  EXPECT_EQ(L"dark", again->GetString(kTheme));
  EXPECT_EQ(store->GetData().GetText(), bus->Fire(L"read_config", {EventValue(L"ignored")}).text);
  EXPECT_EQ(utils::WideToAnsi(store->GetData().GetText()), Xor(ReadBytes(ConfigPath()), Key()));

  // A path the tree does not name answers false, which is an answer.
  EventValue unknown = bus->Fire(L"write_config_bool", {EventValue(L"/config/settings/Auto_start"), EventValue(true)});
  EXPECT_EQ(sdk::core::kEventValueBool, unknown.type);
  EXPECT_FALSE(unknown.flag);
}

// An answer to "override_read_config" replaces the file; an invalid one gives the defaults and
// no backup is tried.
TEST_F(StoreTest, OverrideReadConfig) {
  struct Override {
    static EventValue Answer(void* context, const EventValueList&) {
      return EventValue(*static_cast<std::wstring*>(context));
    }
  };
  Prepare(L"from file");
  std::wstring text = L"{\"config\": {\"settings\": {\"theme\": \"override\"}}}";
  Bus bus = EventSubscriptions::Create();
  bus->Subscribe(L"override_read_config", &text, &Override::Answer, &text, 20);

  auto store = Open(false, bus);
  EXPECT_EQ(L"override", store->GetString(kTheme));
  EXPECT_FALSE(log_.Has("Reading config"));

  text = L"{";
  store->Read(true);
  EXPECT_EQ(L"clear", store->GetString(kTheme));
  EXPECT_FALSE(log_.Has("searching backup"));
}

// A failed save leaves the old file whole, writes no backup and no stray file, still fires
// "config_changed", and keeps the new value in memory (also when the bus carried the write).
TEST_F(StoreTest, FailedSaveKeepsOldFileAndNewValue) {
  std::string saved = Prepare(L"saved");
  Bus bus = EventSubscriptions::Create();
  EventCounter changed(bus, L"config_changed");
  auto store = Open(false, bus);

  HANDLE lock = CreateFileW(ConfigPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, lock);
  EXPECT_TRUE(store->SetString(kTheme, L"unsaved"));
  EXPECT_EQ(L"unsaved", store->GetString(kTheme));
  EXPECT_TRUE(store->SetString(kTheme, L"unsaved local", true, true));
  EXPECT_FALSE(store->Write(false));
  CloseHandle(lock);

  EXPECT_EQ(L"unsaved local", store->GetString(kTheme));
  EXPECT_EQ(3, changed.Count());
  EXPECT_EQ(saved, ReadBytes(ConfigPath()));
  EXPECT_EQ(saved, product_.Backup());
  EXPECT_EQ(std::vector<std::wstring>{L"config.ini"}, folder_.Entries());
  EXPECT_TRUE(log_.Has("CRITICAL\t[SDKConfig] Unable to replace config [")) << log_.Text();

  // A folder that does not exist: nothing is created anywhere.
  SDKConfig elsewhere(L"StoreTestProgram", product_.Company(), folder_.Path(L"missing\\config.ini"), L"", key_, false,
                      Bus());
  elsewhere.LoadDefaults();
  elsewhere.Read(true);
  EXPECT_FALSE(elsewhere.Write(true));
  EXPECT_EQ(std::vector<std::wstring>{L"config.ini"}, folder_.Entries());
  EXPECT_EQ(saved, product_.Backup());
}

// A store that holds no document has nothing to save: the file is not emptied.
TEST_F(StoreTest, NothingToSaveLeavesFileAlone) {
  std::string saved = Prepare(L"saved");
  SDKConfig unread(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, false, Bus());
  EXPECT_FALSE(unread.Write(true));
  EXPECT_EQ(saved, ReadBytes(ConfigPath()));
  EXPECT_EQ(saved, product_.Backup());
  // An empty copy never replaces the backup.
  EXPECT_FALSE(unread.WriteBackup(ByteBuffer()));
  EXPECT_EQ(saved, product_.Backup());
}

// Without the product key the backup is skipped and the key is never created; without a program
// or company name no key is touched at all.
TEST_F(StoreTest, BackupNeedsAnExistingProductKey) {
  ScratchProduct absent(false);
  SDKConfig store(L"StoreTestProgram", absent.Company(), ConfigPath(), L"", key_, false, Bus());
  store.LoadDefaults();
  store.Read(true);
  EXPECT_TRUE(store.SetString(kTheme, L"no key"));
  EXPECT_TRUE(store.Write(true));
  EXPECT_NE(kMissing, ReadBytes(ConfigPath()));
  EXPECT_FALSE(ScratchProduct::KeyExists(absent.CompanyKeyPath()));
  EXPECT_TRUE(store.ReadBackup().Empty());
  EXPECT_FALSE(store.WriteBackup(ByteBuffer("x", 1)));
  EXPECT_TRUE(store.DeleteBackup());

  // "Software\<company>\" would name the company's key itself.
  SDKConfig nameless(L"", product_.Company(), ConfigPath(), L"", key_, false, Bus());
  nameless.LoadDefaults();
  nameless.Read(true);
  EXPECT_TRUE(nameless.Write(true));
  EXPECT_FALSE(nameless.WriteBackup(ByteBuffer("x", 1)));
  EXPECT_EQ(kMissing, ScratchProduct::Value(product_.CompanyKeyPath(), L"ConfigBackup"));
}

TEST_F(StoreTest, BackupReadWriteDelete) {
  SDKConfig store(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, false, Bus());
  EXPECT_TRUE(store.ReadBackup().Empty());
  EXPECT_TRUE(store.DeleteBackup());
  EXPECT_TRUE(store.WriteBackup(ByteBuffer("first", 5)));   // created
  EXPECT_TRUE(store.WriteBackup(ByteBuffer("second", 6)));  // modified
  EXPECT_EQ("second", product_.Backup());
  EXPECT_EQ(ByteBuffer("second", 6), store.ReadBackup());
  EXPECT_TRUE(store.DeleteBackup());
  EXPECT_FALSE(product_.HasBackup());

  // A read-only store leaves the copy as it is.
  ASSERT_TRUE(product_.SetBackup("kept"));
  SDKConfig read_only(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, true, Bus());
  EXPECT_FALSE(read_only.WriteBackup(ByteBuffer("other", 5)));
  EXPECT_FALSE(read_only.DeleteBackup());
  EXPECT_EQ("kept", product_.Backup());
  EXPECT_EQ(ByteBuffer("kept", 4), read_only.ReadBackup());

  // Asked for at construction, the backup is gone before the read, so nothing is restored.
  std::string saved = Prepare(L"saved");
  ASSERT_TRUE(DeleteFileW(ConfigPath().c_str()));
  TXConfig fresh(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, false, Bus(), false, true);
  EXPECT_EQ(L"clear", fresh.GetString(kTheme));
  EXPECT_FALSE(product_.HasBackup());
}

// No backup: a failed load does not fall back to the registry copy, and saving never touches it.
TEST_F(StoreTest, NoBackupStore) {
  std::string saved = Prepare(L"saved");
  ASSERT_TRUE(DeleteFileW(ConfigPath().c_str()));
  TXConfig store(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, false, Bus(), true);
  EXPECT_EQ(L"clear", store.GetString(kTheme));
  EXPECT_FALSE(log_.Has("searching backup"));
  EXPECT_TRUE(store.SetString(kTheme, L"own"));
  EXPECT_NE(kMissing, ReadBytes(ConfigPath()));
  EXPECT_EQ(saved, product_.Backup());
}

// A blank store replaces the referenced one: defaults, a temporary file, no bus, and it leaves
// the product's backup alone.
TEST_F(StoreTest, CreateBlank) {
  std::string saved = Prepare(L"saved");
  Bus bus = EventSubscriptions::Create();
  SDKConfig* store = new TXConfig(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, false, bus);
  EXPECT_EQ(L"saved", store->GetString(kTheme));
  ASSERT_TRUE(store->CreateBlank(store, false, key_));
  ASSERT_NE(nullptr, dynamic_cast<TXConfig*>(store));
  EXPECT_TRUE(bus->Subscriptions(L"read_config").empty());  // the old store is gone
  EXPECT_FALSE(store->GetBus());
  EXPECT_TRUE(store->HasNoBackup());
  EXPECT_NE(ConfigPath(), store->GetPath());
  EXPECT_FALSE(store->GetPath().empty());
  EXPECT_EQ(L"clear", store->GetString(kTheme));
  EXPECT_EQ(L"always", store->GetString(L"/config/settings/scanner/virus_total_upload_choice"));
  EXPECT_TRUE(store->SetString(kTheme, L"blank"));
  std::wstring blank_file = store->GetPath();
  EXPECT_NE(kMissing, ReadBytes(blank_file));
  EXPECT_EQ(saved, product_.Backup());
  EXPECT_EQ(saved, ReadBytes(ConfigPath()));

  // The common store makes a common blank one.
  SDKConfig* common = new SDKConfig(L"StoreTestProgram", product_.Company(), L"", L"", key_, true, Bus());
  ASSERT_TRUE(common->CreateBlank(common, true, key_));
  EXPECT_EQ(nullptr, dynamic_cast<TXConfig*>(common));
  EXPECT_EQ(L"clear", common->GetString(kTheme));
  EXPECT_EQ(L"", common->GetString(L"/config/settings/scanner/virus_total_upload_choice"));
  delete common;
  delete store;
  DeleteFileW(blank_file.c_str());
}

// Moved to another bus, the store answers on both; once destroyed, on neither.
TEST_F(StoreTest, AttachEventsAndDestruction) {
  Bus first = EventSubscriptions::Create();
  Bus second = EventSubscriptions::Create();
  auto store = Open(false, first);
  store->AttachEvents(second);
  EXPECT_EQ(second, store->GetBus());
  EXPECT_EQ(sdk::core::kEventValueString, first->Fire(L"read_config").type);
  EXPECT_EQ(sdk::core::kEventValueString, second->Fire(L"read_config").type);
  store->RegisterBusHandlers();  // a second registration changes nothing
  EXPECT_EQ(1u, second->Subscriptions(L"read_config_bool").size());
  store.reset();
  for (const Bus& bus : {first, second}) {
    EXPECT_TRUE(bus->Fire(L"read_config").IsEmpty());
    EXPECT_TRUE(bus->Subscriptions(L"write_config_string").empty());
  }
}

// The common store: its own keys only, the program name as a default, nothing without defaults.
TEST_F(StoreTest, CommonDefaults) {
  SDKConfig bare(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, true, Bus());
  bare.Read(true);
  EXPECT_EQ(L"", bare.GetString(L"/config/version"));
  EXPECT_FALSE(bare.SetString(L"/config/version", L"1"));

  SDKConfig store(L"StoreTestProgram", product_.Company(), ConfigPath(), L"", key_, true, Bus());
  store.LoadDefaults();
  store.Read(true);
  EXPECT_EQ(L"2.0.0", store.GetString(L"/config/version"));
  EXPECT_EQ(L"StoreTestProgram", store.GetString(L"/config/info/program_name"));
  EXPECT_EQ(static_cast<int64_t>(GetThreadLocale()), store.GetNumber(L"/config/settings/language"));
  EXPECT_TRUE(store.GetBool(L"/config/settings/telemetry"));
  EXPECT_FALSE(store.GetBool(L"/config/settings/last_scan_date"));
  EXPECT_EQ(L"", store.GetString(L"/config/settings/scanner/virus_total_upload_choice"));
}

}  // namespace

// A copy left beside the file by a process that died before swapping it in holds the scrambled
// configuration: the next save removes it. Copies of running processes stay.
TEST_F(StoreTest, SaveRemovesCopiesLeftByEndedProcesses) {
  Prepare(L"saved");
  txtest::ChildProcess ended(L"--exit 0");
  ASSERT_TRUE(ended.WaitForExit(30000));
  const unsigned long dead = ended.Id();
  const std::wstring older_form = utils::FormatString(L"config.ini.%08lx%08lx.tmp", dead, 7ul);
  const std::wstring newer_form = utils::FormatString(L"config.ini.%lx-%lx.tmp", dead, 8ul);
  const std::wstring own = utils::FormatString(L"config.ini.%lx-ffff.tmp", GetCurrentProcessId());
  for (const std::wstring& name : {older_form, newer_form, own}) ASSERT_TRUE(folder_.MakeFile(name, "scrambled"));

  auto store = Open();
  ASSERT_TRUE(store->SetString(kTheme, L"again"));
  std::vector<std::wstring> entries = folder_.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ((std::vector<std::wstring>{L"config.ini", own}), entries);
  EXPECT_EQ(L"again", Open()->GetString(kTheme));
}
