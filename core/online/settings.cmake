# Build settings of the online services: the base addresses of the download and statistics
# services and the statistics service's access token. Include after tx_layer(tx_core ...). An
# empty value keeps the placeholder of core/online/online_settings.cpp; a value of the wrong
# form stops the build (static_assert). Pass real values on the release build's command line
# (-DTX_TELEMETRY_ACCESS_TOKEN=...), never in a committed file.
set(TX_ONLINE_SETTINGS
    TX_DOWNLOAD_SERVICE_URL     # https:// and a host (optionally :port), no final "/"
    TX_STATISTICS_SERVICE_URL   # https:// and a host (optionally :port), no final "/"
    TX_TELEMETRY_ACCESS_TOKEN)  # 15 letters or digits
foreach(setting IN LISTS TX_ONLINE_SETTINGS)
  set(${setting} "" CACHE STRING "Online-service build setting; empty keeps the placeholder")
  mark_as_advanced(${setting})
  if(NOT "${${setting}}" STREQUAL "")
    set_property(SOURCE "${CMAKE_SOURCE_DIR}/core/online/online_settings.cpp" APPEND PROPERTY
      COMPILE_DEFINITIONS "${setting}=\"${${setting}}\"")
  endif()
endforeach()
