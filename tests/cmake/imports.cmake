# The library's own imports: stand-ins under the names of the Windows libraries it takes from the
# system folder, and a host program that loads it by full path. The stand-ins go to a folder of
# their own, never beside the test programs, where they would be loaded into every test.
set(TX_IMPORT_STANDIN_DIR "${TX_RUNTIME_DIR}/import-standins")
add_executable(tx_library_host "${CMAKE_CURRENT_SOURCE_DIR}/core/imports/host/library_host.cpp")
target_link_options(tx_library_host PRIVATE -municode)
set(tx_import_standins)
foreach(name ${TX_SYSTEM_FOLDER_LIBRARIES})
  add_library(tx_standin_${name} SHARED "${CMAKE_CURRENT_SOURCE_DIR}/core/imports/standin/standin.cpp")
  set_target_properties(tx_standin_${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY "${TX_IMPORT_STANDIN_DIR}" ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/standin-lib")
  list(APPEND tx_import_standins tx_standin_${name})
endforeach()
if(TEST core_imports_tests)
  add_dependencies(core_imports_tests tarvexdll tx_library_host ${tx_import_standins})
  string(JOIN "," tx_system_folder_names ${TX_SYSTEM_FOLDER_LIBRARIES})
  target_compile_definitions(core_imports_tests PRIVATE "TX_SYSTEM_FOLDER_LIBRARIES=\"${tx_system_folder_names}\"")
endif()
