# Build settings of the shared vocabulary: the key-like constants and the host names of the
# maker's servers. Include after tx_layer(tx_vocabulary ...). An empty value keeps the committed
# placeholder of vocabulary/settings.h; a value of the wrong form stops the build (static_assert).
# Pass real values on the release build's command line (-DTX_SIGNATURE_SERVER_KEY=...), never in
# a committed file.
set(TX_VOCABULARY_SETTINGS
    TX_SHARED_HEX_CONSTANT                  # 64 lower-case hexadecimal digits
    TX_SIGNATURE_SERVER_HEX_CONSTANT        # 32 lower-case hexadecimal digits
    TX_SIGNATURE_SERVER_KEY                 # 20 letters or digits
    TX_SIGNATURE_SERVER_HOST                # bare host name
    TX_AD_SERVER_HEX_CONSTANT               # 32 lower-case hexadecimal digits
    TX_AD_SERVER_HOST                       # bare host name
    TX_CLOUD_SIGNATURE_SERVER_HEX_CONSTANT  # 32 lower-case hexadecimal digits
    TX_CLOUD_SIGNATURE_SERVER_HOST)         # bare host name
foreach(setting IN LISTS TX_VOCABULARY_SETTINGS)
  set(${setting} "" CACHE STRING "Vocabulary build setting; empty keeps the committed placeholder")
  mark_as_advanced(${setting})
  if(NOT "${${setting}}" STREQUAL "")
    target_compile_definitions(tx_vocabulary PRIVATE "${setting}=\"${${setting}}\"")
  endif()
endforeach()
