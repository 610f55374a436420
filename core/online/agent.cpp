#include "core/online/agent.h"

#include <string>

#include "core/config/sdk_config.h"
#include "foundation/http/curl_transfer.h"
#include "foundation/json/json.h"
#include "foundation/logging/debug.h"
#include "foundation/text/wide_text.h"

namespace sdk {
namespace agent {

using core::EventValue;
using core::EventValueList;
using core::EventValueMap;
using utils::containers::Json;

namespace {

std::wstring AnswerText(const Agent::Bus& bus, const wchar_t* event) {
  EventValue answer = bus->Fire(event);
  return answer.Type() == core::kEventValueString ? answer.text : std::wstring();
}

// A key nobody filled reads as the empty text or false.
std::wstring InfoText(const EventValueMap& info, const wchar_t* key) {
  auto found = info.find(key);
  return found != info.end() ? found->second.text : std::wstring();
}

bool InfoFlag(const EventValueMap& info, const wchar_t* key) {
  auto found = info.find(key);
  return found != info.end() && found->second.flag;
}

}  // namespace

Agent::Agent(const std::wstring& server_url, const std::wstring& token, const Bus& bus)
    : IWorker(kWorkerName, kStartOrder, kStopTimeoutMs), bus_(bus), server_url_(server_url), token_(token) {
  // The token and the client's state must not cross the network in the clear.
  if (!server_url_.empty() && !utils::curl::IsSecureOrLoopbackUrl(server_url_)) {
    utils::debug::Debug::Instance().Log(
        utils::debug::kLogCritical,
        L"[Agent::Agent] Server address %ls refused: only https, or http to loopback; the agent stays idle",
        utils::curl::CurlHelper::UrlForLog(server_url_).c_str());
    server_url_.clear();
  }
}

std::shared_ptr<Agent> Agent::CreateFromConfig(core::SDKConfig& config, const Bus& bus) {
  if (!config.GetBool(kEnableSetting)) return nullptr;
  return std::make_shared<Agent>(config.GetWebAgentServerUrl(), config.GetWebAgentToken(), bus);
}

Agent::~Agent() { Shutdown(kStopTimeoutMs); }

void Agent::run() {
  utils::curl::CurlHelper curl;
  if (!Thread().WaitForStop(0)) return;
  do {
    RunPass(curl);
  } while (Thread().WaitForStop(kPassIntervalMs));
}

std::wstring Agent::RequestUrl() const {
  size_t end = server_url_.find_last_not_of(L'/');
  std::wstring base = end == std::wstring::npos ? std::wstring() : server_url_.substr(0, end + 1);
  return base + L"/" + kNotifyPath + utils::curl::EscapeUrlText(token_);
}

bool Agent::OnProgress(void* context, int64_t, int64_t, int64_t, int64_t) {
  Agent* agent = static_cast<Agent*>(context);
  return !agent->Thread().IsStopRequested();
}

bool Agent::RunPass(utils::curl::CurlHelper& curl) {
  if (server_url_.empty() || token_.empty()) return false;

  if (bus_) {
    std::wstring proxy = AnswerText(bus_, L"get_proxy_url");
    std::wstring password = AnswerText(bus_, L"get_proxy_password");
    std::wstring user = AnswerText(bus_, L"get_proxy_user");
    curl.SetProxy(proxy);
    curl.SetProxyAuth(user, password);
  }

  EventValueMap info;
  if (bus_) {
    EventValueList arguments;
    arguments.emplace_back(static_cast<void*>(&info));
    bus_->Fire(L"get_client_info", arguments);
  }
  if (info.empty()) return false;
  if (info.find(L"scanstep") != info.end()) {
    auto name = info.find(L"scanstepname");
    info[L"status"] = name != info.end() ? name->second : EventValue();
  }

  utils::curl::FieldMap fields;
  fields[L"data"] = BuildClientData(info);
  utils::containers::ByteBuffer body = curl.Post(RequestUrl(), kPostTimeoutSeconds, fields, utils::curl::FieldMap(),
                                                 &Agent::OnProgress, this, std::wstring());
  if (!curl.Succeeded()) return false;
  std::string text(reinterpret_cast<const char*>(body.Data()), body.Size());
  DispatchActions(utils::AnsiToWide(text));
  return true;
}

std::wstring Agent::BuildClientData(const EventValueMap& info) {
  Json document;
  document.Create(false);
  json_t* root = document.GetRoot();
  Json::SetString(root, L"id", InfoText(info, L"machineid"));
  Json::SetString(root, L"os", InfoText(info, L"operatingsystem"));
  Json::SetString(root, L"status", InfoText(info, L"status"));
  Json::SetString(root, L"program", InfoText(info, L"name"));
  Json::SetString(root, L"version", InfoText(info, L"version"));
  Json::SetString(root, L"available", InfoText(info, L"available"));
  Json::SetBool(root, L"is_outdated", InfoFlag(info, L"outdated"));
  return document.ToText(false, nullptr, false);
}

int Agent::DispatchActions(const std::wstring& response) {
  Json document;
  if (!document.Parse(response) || !document.IsValid()) return 0;
  json_t* root = document.GetRoot();
  if (Json::GetType(root) != Json::kTypeArray) return 0;

  utils::debug::Debug& log = utils::debug::Debug::Instance();
  int fired = 0;
  for (json_t* element : Json::GetArrayItems(root)) {
    json_t* action = Json::Get(element, L"action");
    if (Json::GetType(action) != Json::kTypeString) break;
    std::wstring name = Json::GetString(action, std::wstring());
    if (name == L"start_scan") {
      log.Log(utils::debug::kLogInfo, L"[Agent::run] Received start_scan, dispatching...");
      if (bus_) bus_->Fire(L"scanner_start_requested");
      ++fired;
    } else if (name == L"start_update") {
      log.Log(utils::debug::kLogInfo, L"[Agent::run] Received start_update, dispatching...");
      if (bus_) bus_->Fire(L"software_update_requested");
      ++fired;
    }
  }
  return fired;
}

}  // namespace agent
}  // namespace sdk
