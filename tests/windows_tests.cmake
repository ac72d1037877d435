# The Windows build's tests. GoogleTest is built from Debian's sources
# (/usr/src/googletest) with the cross compiler; the suites run under wine
# through the toolchain's emulator. Suites that start qorsim or other
# programs as child processes run on Linux only: the end-to-end tests of the
# Windows program run on the Linux side (wine/wine_end_to_end_test.cpp)
# against a native qorsim, and qorsim.exe under wine
# (wine/wine_qorsim_test.cpp).

set(QOR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${QOR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not held to this project's warning rules.
foreach(t gtest gtest_main)
  target_compile_options(${t} PRIVATE -w)
endforeach()

add_executable(qor_unit_tests
  app/app_test.cpp bootloader/bootloader_unit_test.cpp bootloader/bounded_wait_test.cpp
  can/baud_rates_test.cpp can/driver_error_text_test.cpp can/frame_text_test.cpp
  can/sontheim_message_test.cpp
  cli/cmdline_test.cpp console/console_test.cpp messages/messages_test.cpp
  platform/platform_test.cpp platform/wait_test.cpp program_files/s0_sections_test.cpp
  program_files/s19_records_test.cpp report/report_unit_test.cpp support/test_files.cpp)
target_include_directories(qor_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qor_unit_tests PRIVATE qorcore gtest gtest_main)
target_compile_definitions(qor_unit_tests PRIVATE
  QOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  QOR_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
  QOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  QOR_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden")
# One CTest entry per suite: listing single tests would start wine once per
# test at configure time.
add_test(NAME qor_unit_tests COMMAND qor_unit_tests)
set_tests_properties(qor_unit_tests PROPERTIES TIMEOUT 300)

# The registry test reads a value seeded with the system's own "reg" tool
# and leaves its writes for "reg query" to see, so both directions are
# checked against the real registry, not only against the layer itself.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(qor_reg ${CMAKE_CROSSCOMPILING_EMULATOR} reg)
else()
  set(qor_reg reg)
endif()
set(qor_reg_key "HKCU\\Software\\qorflash-test\\PCAN_USB")
add_test(NAME registry_seed COMMAND ${qor_reg} add ${qor_reg_key} /v Net1 /t REG_SZ
         /d MyNet,1,0x001C,10,0 /f)
add_test(NAME registry_written_value_seen COMMAND ${qor_reg} query ${qor_reg_key} /v Count)
set_tests_properties(registry_written_value_seen PROPERTIES
  PASS_REGULAR_EXPRESSION "REG_DWORD[ \t]+0xfffffff0")
add_test(NAME registry_cleanup COMMAND ${qor_reg} delete "HKCU\\Software\\qorflash-test" /f)
set_tests_properties(registry_seed PROPERTIES FIXTURES_SETUP qor_registry)
set_tests_properties(qor_unit_tests PROPERTIES FIXTURES_REQUIRED qor_registry)
set_tests_properties(registry_written_value_seen PROPERTIES DEPENDS qor_unit_tests
  FIXTURES_REQUIRED qor_registry)
set_tests_properties(registry_cleanup PROPERTIES FIXTURES_CLEANUP qor_registry)
