#include "foundation/http/curl_stepped_perform.h"

#include <curl/curl.h>

namespace utils::curl {

int PerformInSteps(void* easy_handle) {
  CURL* easy = static_cast<CURL*>(easy_handle);
  if (easy == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }

  CURLcode result = CURLE_OK;
  CURLMcode state = CURLM_OK;
  int running = 1;
  for (;;) {
    state = curl_multi_perform(multi, &running);
    if (state != CURLM_OK || running == 0) break;
    state = curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPerformStepMs), nullptr);
    if (state != CURLM_OK) break;
  }
  if (state != CURLM_OK) {
    // As curl_easy_perform reports a failure of its own loop.
    result = state == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
  } else {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace utils::curl
