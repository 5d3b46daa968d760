mfp_add_test(driver_ddi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ddi_print_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ddi_entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ddi_brush_test.cpp ${CMAKE_CURRENT_LIST_DIR}/stream_check_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ddi_nup_test.cpp ${CMAKE_CURRENT_LIST_DIR}/printer_dc_test.cpp
  LIBS driver_ddi platform_print_host devsim)
target_include_directories(driver_ddi_tests PRIVATE ${CMAKE_SOURCE_DIR}/driver/common/tests)
target_compile_definitions(driver_ddi_tests PRIVATE
  MFP_RQ77M0DR="$<TARGET_FILE:rq77m0dr>" MFP_RQ77M1DR="$<TARGET_FILE:rq77m1dr>")
add_dependencies(driver_ddi_tests rq77m0dr rq77m1dr)

# The soft path's tests: the imaging toolkit's modules and a stand-in for the status
# monitor's bitmap command.
add_executable(wm_request_standin ${CMAKE_CURRENT_LIST_DIR}/wm_request_standin.cpp)
target_link_libraries(wm_request_standin PRIVATE platform_profile platform_base)
find_package(PkgConfig REQUIRED)
pkg_check_modules(DDI_TEST_PNG REQUIRED IMPORTED_TARGET libpng)
find_package(JPEG REQUIRED)
mfp_add_test(driver_ddi_watermark_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ddi_watermark_test.cpp
  LIBS driver_ddi platform_print_host devsim PkgConfig::DDI_TEST_PNG JPEG::JPEG)
target_include_directories(driver_ddi_watermark_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/driver/common/tests)
target_compile_definitions(driver_ddi_watermark_tests PRIVATE
  MFP_LTKRN="$<TARGET_FILE:Ltkrn15x>" MFP_LTFIL="$<TARGET_FILE:Ltfil15x>"
  MFP_WM_STANDIN="$<TARGET_FILE:wm_request_standin>")
add_dependencies(driver_ddi_watermark_tests Ltkrn15x Ltfil15x wm_request_standin)

# The second build (shorter settings layout): its N-up sheets against the same references.
mfp_add_test(driver_ddi_short_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ddi_nup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ddi_short_overlay_test.cpp
  LIBS driver_ddi_short platform_print_host devsim)
target_include_directories(driver_ddi_short_tests PRIVATE ${CMAKE_SOURCE_DIR}/driver/common/tests)

# Jobs printed at once by several threads through the graphics module, each stream against
# the same job printed alone. A program of its own, so that a ThreadSanitizer build can build
# and run it alone.
mfp_add_test(driver_ddi_thread_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ddi_threads_test.cpp
  LIBS driver_ddi platform_print_host devsim)
target_include_directories(driver_ddi_thread_tests PRIVATE ${CMAKE_SOURCE_DIR}/driver/common/tests)
target_compile_definitions(driver_ddi_thread_tests PRIVATE MFP_RQ77M0DR="$<TARGET_FILE:rq77m0dr>"
  MFP_LTKRN="$<TARGET_FILE:Ltkrn15x>" MFP_LTFIL="$<TARGET_FILE:Ltfil15x>")
add_dependencies(driver_ddi_thread_tests rq77m0dr Ltkrn15x Ltfil15x)
