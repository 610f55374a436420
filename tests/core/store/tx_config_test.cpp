#include "core/config/tx_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/bus/event_subscriptions.h"
#include "foundation/text/wide_text.h"
#include "tests/core/store/store_test_support.h"
#include "tests/support/test_files.h"

using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::TXConfig;
using store_test::Xor;
using txtest::ReadBytes;
using txtest::WriteBytes;

namespace {

using Bus = std::shared_ptr<EventSubscriptions>;

class ProductStoreTest : public ::testing::Test {
 protected:
  ProductStoreTest() : log_(logs_.Path(L"log.txt")) {}

  std::wstring ConfigPath() const { return folder_.Path(L"config.ini"); }
  std::string Key() const { return store_test::KeyString(store_test::TestKey()); }
  void WriteConfig(const std::string& json) { ASSERT_TRUE(WriteBytes(ConfigPath(), Xor(json, Key()))); }
  std::string ReadConfig() const { return Xor(ReadBytes(ConfigPath()), Key()); }

  std::unique_ptr<TXConfig> Open(bool read_only = false, const Bus& bus = Bus()) {
    return std::make_unique<TXConfig>(L"TarvexDLL", product_.Company(), ConfigPath(), L"", store_test::TestKey(),
                                      read_only, bus);
  }

  txtest::ScratchFolder folder_{L"txstore"};
  txtest::ScratchFolder logs_{L"txstorelog"};
  store_test::ScratchProduct product_;
  store_test::LogCapture log_;
};

TEST_F(ProductStoreTest, FreshStoreAccessors) {
  auto store = Open();
  EXPECT_FALSE(store->GetAutoStart());
  EXPECT_EQ(L"always", store->GetVirusTotalUploadChoice());
  EXPECT_EQ(L"", store->GetProxyUrl());
  EXPECT_EQ(L"", store->GetProxyUser());
  EXPECT_EQ(L"", store->GetProxyPassword());
  EXPECT_EQ(L"", store->GetWebAgentServerUrl());
  EXPECT_EQ(L"", store->GetWebAgentToken());
  EXPECT_TRUE(store->GetLastScanDate().IsZero());
  EXPECT_TRUE(store->GetScheduledScanIntervalTime().IsZero());
  EXPECT_EQ(0, store->GetScheduledScanInterval());
  EXPECT_EQ(0, store->GetScheduledScanIntervalCount());
  EXPECT_EQ(L"TarvexDLL", store->GetString(L"/config/info/program_name"));
}

// Every key of the tree is reachable by its path and holds its default.
TEST_F(ProductStoreTest, DefaultKeyTree) {
  struct Key {
    const wchar_t* path;
    EventValue value;
  };
  const EventValue no(false), yes(true), zero(static_cast<int64_t>(0)), empty(L"");
  const Key keys[] = {
      {L"/config/version", EventValue(L"2.0.0")},
      {L"/config/info/program_name", EventValue(L"TarvexDLL")},
      {L"/config/status/eula_accepted", no},
      {L"/config/status/last_eula_hash", empty},
      {L"/config/status/thanks_page_shown", no},
      {L"/config/network/proxy_url", empty},
      {L"/config/network/proxy_user", empty},
      {L"/config/network/proxy_password", empty},
      {L"/config/network/web_agent_enable", no},
      {L"/config/network/web_agent_server_url", empty},
      {L"/config/network/web_agent_token", empty},
      {L"/config/settings/language", EventValue(static_cast<int64_t>(GetThreadLocale()))},
      {L"/config/settings/theme", EventValue(L"clear")},
      {L"/config/settings/telemetry", yes},
      {L"/config/settings/auto_start", no},
      {L"/config/settings/has_reviewed", no},
      {L"/config/settings/auto_update", yes},
      {L"/config/settings/shell_extension", yes},
      {L"/config/settings/rebrand_program_name", empty},
      {L"/config/settings/rebrand_company_name", empty},
      {L"/config/settings/orvane_cache_enable", no},
      {L"/config/settings/orvane_cache_directory", empty},
      {L"/config/settings/notifications_enable", yes},
      {L"/config/settings/last_scan_date", zero},
      {L"/config/settings/scheduled_scan_interval", zero},
      {L"/config/settings/scheduled_scan_interval_count", zero},
      {L"/config/settings/scheduled_scan_interval_time", zero},
      {L"/config/settings/first_launch_14", yes},
      {L"/config/settings/scanner/processes", yes},
      {L"/config/settings/scanner/windows", yes},
      {L"/config/settings/scanner/services", yes},
      {L"/config/settings/scanner/tasks", yes},
      {L"/config/settings/scanner/registry", yes},
      {L"/config/settings/scanner/wmi", yes},
      {L"/config/settings/scanner/malpe", no},
      {L"/config/settings/scanner/hosts_file", yes},
      {L"/config/settings/scanner/filesystem", yes},
      {L"/config/settings/scanner/web_browsers", yes},
      {L"/config/settings/scanner/ark", yes},
      {L"/config/settings/scanner/disks", yes},
      {L"/config/settings/scanner/drivers", yes},
      {L"/config/settings/scanner/orvane", yes},
      {L"/config/settings/scanner/archives", yes},
      {L"/config/settings/scanner/background_scan", yes},
      {L"/config/settings/scanner/virus_total_upload_choice", EventValue(L"always")},
      {L"/config/settings/rtp/ame", yes},
      {L"/config/settings/rtp/doclock", yes},
      {L"/config/settings/rtp/data_leak_prevention", no},
      {L"/config/settings/rtp/doclock_folders", EventValue(utils::StringList())},
      {L"/config/settings/rtp/first_launch", yes},
  };
  auto store = Open();
  for (const Key& key : keys) {
    SCOPED_TRACE(utils::WideToAnsi(key.path));
    ASSERT_TRUE(store->GetData().FindPath(key.path));
    switch (key.value.type) {
      case sdk::core::kEventValueBool: EXPECT_EQ(key.value.flag, store->GetBool(key.path)); break;
      case sdk::core::kEventValueInt64: EXPECT_EQ(key.value.integer, store->GetNumber(key.path)); break;
      case sdk::core::kEventValueString: EXPECT_EQ(key.value.text, store->GetString(key.path)); break;
      default: EXPECT_EQ(key.value.texts, store->GetStringList(key.path)); break;
    }
  }

  // Saved, the document has "config" with "version" and four objects; "settings" holds two.
  ASSERT_TRUE(store->Write(true));
  std::string text = ReadConfig();
  for (const char* member : {"\"config\": {", "\"version\": \"2.0.0\"", "\"info\": {", "\"status\": {",
                             "\"network\": {", "\"settings\": {", "\"scanner\": {", "\"rtp\": {"}) {
    EXPECT_NE(std::string::npos, text.find(member)) << member;
  }
}

// What a file holds is kept; what it lacks is filled in and saved with the next write.
TEST_F(ProductStoreTest, StoredValuesAndMissingNodes) {
  WriteConfig(
      "{\"config\": {\"settings\": {\"language\": 1049, \"scheduled_scan_interval\": 4294967297, "
      "\"scheduled_scan_interval_count\": 4294967295, \"last_scan_date\": 133000000000000000, "
      "\"scheduled_scan_interval_time\": 132000000000000000, \"scanner\": {\"malpe\": true, "
      "\"virus_total_upload_choice\": \"ask\"}}}}");
  auto store = Open();
  EXPECT_EQ(1049, store->GetNumber(L"/config/settings/language"));
  EXPECT_EQ(1, store->GetScheduledScanInterval());  // the low 32 bits of 2^32 + 1
  EXPECT_EQ(-1, store->GetScheduledScanIntervalCount());
  EXPECT_EQ(133000000000000000ULL, store->GetLastScanDate().Value());
  EXPECT_EQ(132000000000000000ULL, store->GetScheduledScanIntervalTime().Value());
  EXPECT_EQ(L"ask", store->GetVirusTotalUploadChoice());
  EXPECT_TRUE(store->GetBool(L"/config/settings/scanner/malpe"));
  EXPECT_TRUE(store->GetBool(L"/config/settings/scanner/processes"));
  EXPECT_TRUE(store->GetBool(L"/config/settings/rtp/first_launch"));
  EXPECT_EQ(std::string::npos, ReadConfig().find("\"rtp\""));

  EXPECT_TRUE(store->SetBool(L"/config/settings/rtp/ame", false));
  std::string text = ReadConfig();
  EXPECT_NE(std::string::npos, text.find("\"rtp\": {"));
  EXPECT_NE(std::string::npos, text.find("\"doclock_folders\": []"));
  EXPECT_NE(std::string::npos, text.find("\"language\": 1049"));
  EXPECT_FALSE(Open()->GetBool(L"/config/settings/rtp/ame"));
}

// The "-accept_eula" switch: offered on the bus, answered by the store itself, saved.
TEST_F(ProductStoreTest, EulaAcceptedIsSaved) {
  Bus bus = EventSubscriptions::Create();
  store_test::EventCounter offered(bus, L"write_config_bool");
  auto store = Open(false, bus);
  EXPECT_TRUE(store->SetEulaAccepted(true));
  EXPECT_EQ(1, offered.Count());
  EXPECT_TRUE(store->GetBool(L"/config/status/eula_accepted"));
  EXPECT_TRUE(Open()->GetBool(L"/config/status/eula_accepted"));
}

}  // namespace
