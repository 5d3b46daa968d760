# The DDI side of the graphics driver (entry, device state, surfaces and bands, drawing
# hooks, page and band pipeline) and the two driver modules built from it.
set(DRIVER_DDI_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/enable.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/surface.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/hooks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/brush.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/patblt.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/band.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/nup_compose.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/special_app.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/watermark_band.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/watermark_gdi.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/watermark_request.cpp)

set(RQ77_EXPORTS ${CMAKE_CURRENT_BINARY_DIR}/rq77_exports.txt)
file(STRINGS ${KZ_EXPORTS_LIST} kz_names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
set(rq77_names DrvQueryDriverInfo DrvEnableDriver DrvDisableDriver ${kz_names})
list(JOIN rq77_names "\n" rq77_lines)
file(CONFIGURE OUTPUT ${RQ77_EXPORTS} CONTENT "${rq77_lines}\n" @ONLY)
list(JOIN rq77_names ";\n    " rq77_globals)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/rq77.map CONTENT "{\n  global:\n    ${rq77_globals};\n  local: *;\n};\n" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KZ_EXPORTS_LIST})

foreach(pair "driver_ddi;driver_render;rq77m0dr" "driver_ddi_short;driver_render_short;rq77m1dr")
  list(GET pair 0 lib)
  list(GET pair 1 base)
  list(GET pair 2 module)
  add_library(${lib} STATIC ${DRIVER_DDI_SOURCES})
  target_link_libraries(${lib} PUBLIC ${base} platform_engine platform_user)
  add_library(${module} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/src/module.cpp)
  target_link_libraries(${module} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  target_link_options(${module} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/rq77.map
                      ${MFP_NO_UNDEFINED})
  set_target_properties(${module} PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/rq77.map)
  mfp_check_exports(${module} ${RQ77_EXPORTS})
endforeach()

include(${CMAKE_CURRENT_SOURCE_DIR}/tests/ddi.cmake)
