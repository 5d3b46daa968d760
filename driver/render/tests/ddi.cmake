mfp_add_test(driver_ddi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ddi_print_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ddi_entry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ddi_brush_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ddi_nup_test.cpp
  LIBS driver_ddi platform_print_host devsim)
target_compile_definitions(driver_ddi_tests PRIVATE
  MFP_RQ77M0DR="$<TARGET_FILE:rq77m0dr>" MFP_RQ77M1DR="$<TARGET_FILE:rq77m1dr>")
add_dependencies(driver_ddi_tests rq77m0dr rq77m1dr)
