# Shared precompiled headers. Parsing GoogleTest/GoogleMock and the Qt Widgets headers is most
# of the compile time of a test or form source, and every such source parses the same text. One
# small anchor target per kind of compile line (test program, Qt test program, Qt library, Qt
# program) precompiles those headers once; every target of that kind reuses the anchor's
# precompiled header. The compile flags of a kind are the same across the tree, so the compilers
# accept the reused header (GCC falls back to the plain headers when it cannot, never to a wrong
# build). -DMFP_PCH=OFF builds without them.
option(MFP_PCH "Reuse precompiled GoogleTest and Qt headers across targets" ON)

set(_mfp_pch_std <algorithm> <array> <chrono> <cstdint> <cstring> <filesystem> <functional> <map>
    <memory> <optional> <span> <string> <string_view> <thread> <vector>)
set(_mfp_pch_test <gtest/gtest.h> <gmock/gmock.h>)
# The Qt classes the forms use, not the module umbrellas (they pull in OpenGL's macros). QtTest
# stays out: its header tests per-target macros (the test's source and build folders).
set(_mfp_pch_qt <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDir> <QFileDialog> <QFont>
    <QGridLayout> <QHBoxLayout> <QHeaderView> <QImage> <QKeyEvent> <QLabel> <QLineEdit>
    <QListWidget> <QMenu> <QMessageBox> <QMouseEvent> <QPainter> <QPixmap> <QPushButton>
    <QShowEvent> <QString> <QTabWidget> <QTimer> <QTreeWidget> <QVBoxLayout> <QWidget>)

# True in `out` when `target` links `wanted` (a target name) directly or through other targets.
function(_mfp_links target wanted out)
  set(seen "")
  set(todo ${target})
  set(found FALSE)
  while(todo AND NOT found)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND todo ${aliased})
    endif()
    get_target_property(type ${t} TYPE)
    set(libs "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib STREQUAL wanted)
        set(found TRUE)
        break()
      endif()
      if(TARGET ${lib})
        list(APPEND todo ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_mfp_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _mfp_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Run once at the end of the top-level list file, when every target and its links are known.
function(mfp_apply_pch)
  if(NOT MFP_PCH)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  set(anchor_dir ${CMAKE_BINARY_DIR}/pch-anchor)
  # Written only when their text changes: a new time stamp would rebuild every user of the headers.
  file(CONFIGURE OUTPUT ${anchor_dir}/anchor.cpp CONTENT "// Holds the shared precompiled headers.\n" @ONLY)
  file(CONFIGURE OUTPUT ${anchor_dir}/anchor_main.cpp CONTENT "int main() { return 0; }\n" @ONLY)

  add_executable(mfp_pch_test EXCLUDE_FROM_ALL ${anchor_dir}/anchor_main.cpp)
  target_link_libraries(mfp_pch_test PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(mfp_pch_test PRIVATE
                            ${_mfp_pch_std} ${_mfp_pch_test})

  add_executable(mfp_pch_qt_test EXCLUDE_FROM_ALL ${anchor_dir}/anchor_main.cpp)
  target_link_libraries(mfp_pch_qt_test PRIVATE GTest::gtest GTest::gmock Threads::Threads Qt6::Widgets)
  target_precompile_headers(mfp_pch_qt_test PRIVATE
                            ${_mfp_pch_std} ${_mfp_pch_test} ${_mfp_pch_qt})

  add_executable(mfp_pch_qt_program EXCLUDE_FROM_ALL ${anchor_dir}/anchor_main.cpp)
  target_link_libraries(mfp_pch_qt_program PRIVATE Qt6::Widgets)
  target_precompile_headers(mfp_pch_qt_program PRIVATE
                            ${_mfp_pch_std} ${_mfp_pch_qt})

  add_library(mfp_pch_qt_library STATIC EXCLUDE_FROM_ALL ${anchor_dir}/anchor.cpp)
  target_link_libraries(mfp_pch_qt_library PRIVATE Qt6::Widgets)
  target_precompile_headers(mfp_pch_qt_library PRIVATE
                            ${_mfp_pch_std} ${_mfp_pch_qt})

  _mfp_targets_under(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    if(t MATCHES "^mfp_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    _mfp_links(${t} GTest::gtest test)
    _mfp_links(${t} Qt6::Widgets qt)
    if(NOT qt)
      # Qt Core or Gui without Widgets compiles as position-independent code of Qt's own
      # choosing; too few targets to be worth a kind of their own.
      _mfp_links(${t} Qt6::Core qt_core)
      _mfp_links(${t} Qt6::Gui qt_gui)
      if(qt_core OR qt_gui)
        continue()
      endif()
    endif()
    set(anchor "")
    if(type STREQUAL "EXECUTABLE")
      if(test AND qt)
        set(anchor mfp_pch_qt_test)
      elseif(test)
        set(anchor mfp_pch_test)
      elseif(qt)
        set(anchor mfp_pch_qt_program)
      endif()
    elseif(qt)
      set(anchor mfp_pch_qt_library)
    endif()
    if(anchor)
      target_precompile_headers(${t} REUSE_FROM ${anchor})
    endif()
  endforeach()
endfunction()
