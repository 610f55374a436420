# A library whose DllMain calls the shipped library's Uninstall: the export tests load it to make
# that call under the loader lock.
add_library(uninstall_in_dllmain SHARED "${CMAKE_CURRENT_LIST_DIR}/../dlls/uninstall_in_dllmain.cpp")
set_target_properties(uninstall_in_dllmain PROPERTIES PREFIX "")
if(TARGET core_exports_tests)
  add_dependencies(core_exports_tests uninstall_in_dllmain tarvexdll)
endif()
