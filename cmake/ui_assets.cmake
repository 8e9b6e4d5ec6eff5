# The front end: type-checked and built by Vite from ui/, then packed by ui_asset_pack into a
# generated table of Brotli-compressed files (ui_assets.cpp) that the program serves from memory.
# ui/node_modules comes from `make deps` (npm ci); the build itself never downloads anything.
find_program(QLX_NODE NAMES node nodejs)
if(NOT QLX_NODE)
  message(FATAL_ERROR "Node.js is missing: run `make deps`")
endif()
set(QLX_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(NOT EXISTS ${QLX_UI_DIR}/node_modules/vite/package.json)
  message(FATAL_ERROR "ui/node_modules is missing: run `make deps` (it runs npm ci in ui/)")
endif()
pkg_check_modules(QLX_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

file(GLOB_RECURSE QLX_UI_INPUTS CONFIGURE_DEPENDS ${QLX_UI_DIR}/src/* ${QLX_UI_DIR}/tests/*.ts)
list(APPEND QLX_UI_INPUTS ${QLX_UI_DIR}/index.html ${QLX_UI_DIR}/package-lock.json
     ${QLX_UI_DIR}/tsconfig.json ${QLX_UI_DIR}/vite.config.ts)
set(QLX_UI_DIST ${PROJECT_BINARY_DIR}/ui/dist)
set(QLX_UI_STAMP ${PROJECT_BINARY_DIR}/ui/built.stamp)
add_custom_command(OUTPUT ${QLX_UI_STAMP}
  COMMAND ${QLX_NODE} node_modules/typescript/bin/tsc --noEmit -p tsconfig.json
  COMMAND ${CMAKE_COMMAND} -E env QLX_UI_OUT_DIR=${QLX_UI_DIST}
          ${QLX_NODE} node_modules/vite/bin/vite.js build --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${QLX_UI_STAMP}
  WORKING_DIRECTORY ${QLX_UI_DIR}
  DEPENDS ${QLX_UI_INPUTS}
  COMMENT "Building the front end"
  VERBATIM)

add_executable(qlx_ui_asset_pack ${PROJECT_SOURCE_DIR}/cmake/ui_asset_pack.cpp)
target_link_libraries(qlx_ui_asset_pack PRIVATE PkgConfig::QLX_BROTLI)
set(QLX_UI_ASSETS_CPP ${PROJECT_BINARY_DIR}/ui/ui_assets.cpp)
add_custom_command(OUTPUT ${QLX_UI_ASSETS_CPP}
  COMMAND qlx_ui_asset_pack ${QLX_UI_DIST} ${QLX_UI_ASSETS_CPP}
  DEPENDS ${QLX_UI_STAMP} qlx_ui_asset_pack
  COMMENT "Packing the front end into the program"
  VERBATIM)
target_sources(qlx_core PRIVATE ${QLX_UI_ASSETS_CPP})
target_link_libraries(qlx_core PUBLIC PkgConfig::QLX_BROTLI)

# The front end's own tests: Vitest for the pure parts, and the built page in Debian's chromium
# against a fake back end (skipped when chromium is not installed).
option(QLX_UI_TESTS "Register the front end's tests with CTest" ON)
if(QLX_UI_TESTS)
  add_test(NAME ui_unit
    COMMAND ${QLX_NODE} node_modules/vitest/vitest.mjs run --config vitest.config.ts
    WORKING_DIRECTORY ${QLX_UI_DIR})
  add_test(NAME ui_browser COMMAND sh ${QLX_UI_DIR}/tests/run-browser-tests.sh)
  set_tests_properties(ui_browser PROPERTIES
    ENVIRONMENT "QLX_UI_DIST=${QLX_UI_DIST};QLX_NODE=${QLX_NODE}" SKIP_RETURN_CODE 77 TIMEOUT 600
    REQUIRED_FILES ${QLX_UI_STAMP})
  set_tests_properties(ui_unit PROPERTIES TIMEOUT 300)
endif()
