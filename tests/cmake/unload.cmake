# Libraries the unload tests load beside the product library.

# A trivial C++ library of the same toolchain and link options: the baseline of what a load and
# free costs without any code of ours.
add_library(tx_trivial_cxx SHARED "${CMAKE_SOURCE_DIR}/tests/core/unload/probes/trivial_cxx.cpp")
set_target_properties(tx_trivial_cxx PROPERTIES PREFIX "")

# The product's layers, linked whole and in the product library's order, with observers between
# the steps of the load.
add_library(tx_load_order_probe SHARED "${CMAKE_SOURCE_DIR}/tests/core/unload/probes/load_order_probe.cpp"
  "${CMAKE_SOURCE_DIR}/core/exports/dllmain.cpp")
set_target_properties(tx_load_order_probe PROPERTIES PREFIX "")
target_include_directories(tx_load_order_probe SYSTEM PRIVATE "${TX_DEPS_PREFIX}/include")
target_link_libraries(tx_load_order_probe PRIVATE -Wl,--whole-archive ${TX_DLL_LAYERS} -Wl,--no-whole-archive)

if(TEST core_unload_tests)
  add_dependencies(core_unload_tests tx_trivial_cxx tx_load_order_probe)
endif()
