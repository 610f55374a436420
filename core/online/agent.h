#pragma once
// The web agent: the worker "Agent" reports the installation's state to the configured agent
// server, at once when it starts and then once a minute, and carries out the actions the server
// answers with (start a scan, start the software update) by firing their bus events. An agent
// without server address or token runs idle.
//
// The core starts it only when the store's "web_agent_enable" setting is on. The server address
// must be https, or plain http to a loopback address; any other address is refused once, at
// construction (logged), and the agent then runs idle.
//
// The token travels in the request's query, URL-encoded, where the server expects it; it is
// never logged (the HTTP client's log lines show URLs without their query). A stop request also
// ends a request in progress, so the thread leaves within its stop time-out instead of being
// killed inside the HTTP client.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/bus/event_subscriptions.h"
#include "core/bus/event_value.h"
#include "foundation/http/curl_helper.h"
#include "system/threads/worker.h"

namespace sdk {
namespace core {
class SDKConfig;
}
namespace agent {

class Agent : public utils::system::IWorker {
 public:
  using Bus = std::shared_ptr<core::EventSubscriptions>;

  static constexpr wchar_t kWorkerName[] = L"Agent";
  static constexpr int32_t kStartOrder = 1;
  static constexpr int32_t kStopTimeoutMs = 5000;
  static constexpr DWORD kPassIntervalMs = 60000;
  static constexpr long kPostTimeoutSeconds = 10;
  static constexpr wchar_t kNotifyPath[] = L"api.php?api=notify&token=";
  static constexpr wchar_t kEnableSetting[] = L"/config/network/web_agent_enable";

  // The server address is the base URL of the agent server, with or without its final "/".
  // Both texts are copied: later configuration changes do not reach a running agent.
  Agent(const std::wstring& server_url, const std::wstring& token, const Bus& bus);

  // The agent the core registers: none while the store's "web_agent_enable" is off, else one on
  // the store's server address and token.
  static std::shared_ptr<Agent> CreateFromConfig(core::SDKConfig& config, const Bus& bus);
  ~Agent() override;

  // The worker body: a pass at once, then one every minute until a stop request.
  void run() override;

  // One exchange with the server (nothing without server address or token): the client
  // information asked on the bus is posted, and the answered actions are fired. False when
  // nothing was posted or the post failed.
  bool RunPass(utils::curl::CurlHelper& curl);

  // The server address and the notify path joined with exactly one "/", then the URL-encoded
  // token.
  std::wstring RequestUrl() const;

  // The "data" field: the form members filled from the client information map.
  static std::wstring BuildClientData(const core::EventValueMap& info);
  // Fires the events of the actions of a response whose root is an array; the walk stops at an
  // element without a string "action". The number of actions fired.
  int DispatchActions(const std::wstring& response);

 private:
  static bool OnProgress(void* context, int64_t download_total, int64_t downloaded, int64_t upload_total,
                         int64_t uploaded);

  Bus bus_;
  std::wstring server_url_;
  std::wstring token_;
};

}  // namespace agent
}  // namespace sdk
