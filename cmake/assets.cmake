# The page files compiled into the programs: cmake/embed_assets.py packs
# ui/index.html, ui/style.css, ui/js/*.js (concatenated as app.js),
# ui/images/* and the chart library from node_modules into one generated
# source, rebuilt whenever any of them changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(BRINDASO_CHART_JS "${CMAKE_CURRENT_SOURCE_DIR}/node_modules/chart.js/dist/chart.umd.js")
# Without the chart library every chart of the page would be missing, so a
# build before the page's packages are installed stops here.
if(NOT EXISTS "${BRINDASO_CHART_JS}")
  message(FATAL_ERROR "The page's chart library is missing (${BRINDASO_CHART_JS}). "
                      "Run `bash scripts/setup.sh` first: it installs the page's npm packages "
                      "from package-lock.json.")
endif()
file(GLOB_RECURSE BRINDASO_UI_FILES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/ui/*")
set(BRINDASO_ASSETS_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/page_assets_data.cpp")

# Touching ui/ (a file added or removed) re-runs the glob; index.html and the
# chart library are named explicitly so that their appearance is noticed too.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/ui")
set(_asset_deps ${BRINDASO_UI_FILES} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.py"
    "${BRINDASO_CHART_JS}")

add_custom_command(
  OUTPUT "${BRINDASO_ASSETS_CPP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.py"
          "${BRINDASO_ASSETS_CPP}" "${CMAKE_CURRENT_SOURCE_DIR}/ui" "${BRINDASO_CHART_JS}"
  DEPENDS ${_asset_deps}
  COMMENT "Embedding the page files"
  VERBATIM)

add_library(brindaso_assets STATIC
  "${CMAKE_CURRENT_SOURCE_DIR}/src/assets/page_assets.cpp" "${BRINDASO_ASSETS_CPP}")
target_include_directories(brindaso_assets PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(brindaso_assets PUBLIC ZLIB::ZLIB)
