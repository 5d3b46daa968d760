mfp_add_test(driver_ddi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ddi_print_test.cc
  LIBS driver_ddi platform_print_host devsim)
