# The programs: brindaso (the desktop application and the demo-data batch)
# and brindaso-testhost (the same page and commands over loopback HTTP, for
# the browser tests), plus the desktop smoke test.
if(BRINDASO_DESKTOP)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40)
  file(GLOB DESKTOP_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/desktop/*.cpp")
  add_executable(brindaso "${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp" ${DESKTOP_SOURCES})
  target_link_libraries(brindaso PRIVATE brindaso_core brindaso_assets PkgConfig::GTK3 PkgConfig::WEBKIT)
endif()

# Debian's cpp-httplib is a shared library built with compression; the host
# keeps it from compressing anything (see admit() in testhost.cpp): replies
# go out as written and the page files pre-compressed.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
file(GLOB TESTHOST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/testhost/*.cpp")
add_executable(brindaso-testhost ${TESTHOST_SOURCES})
target_include_directories(brindaso-testhost SYSTEM PRIVATE "${HTTPLIB_INCLUDE_DIR}")
target_link_libraries(brindaso-testhost PRIVATE brindaso_core brindaso_assets "${HTTPLIB_LIBRARY}" OpenSSL::Crypto Threads::Threads)

enable_testing()
if(BRINDASO_DESKTOP)
  add_test(NAME program_entry
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop/entry.sh" "$<TARGET_FILE:brindaso>")
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME desktop_smoke
             COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop/smoke.sh" "$<TARGET_FILE:brindaso>"
                     "${CMAKE_CURRENT_BINARY_DIR}/desktop-smoke")
    set_tests_properties(desktop_smoke PROPERTIES TIMEOUT 120 RESOURCE_LOCK display)
  endif()
endif()
