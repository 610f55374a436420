# The stand-in module that OpenSSL configuration files in the HTTP tests name: the tests show that
# neither the test programs nor the shipped library ever load it.
add_library(tx_marker_module SHARED "${CMAKE_CURRENT_SOURCE_DIR}/modules/marker_module.cpp")
set_target_properties(tx_marker_module PROPERTIES PREFIX "")
if(TARGET foundation_http_tests)
  add_dependencies(foundation_http_tests tx_marker_module tarvexdll)
endif()
