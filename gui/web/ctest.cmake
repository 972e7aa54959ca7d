# The page's two test suites, for the project's ctest run:
#   web.vitest   table tests of the report reading, drops and manifest defaults
#   web.browser  the built page in headless chromium with a stub bridge
#                (label "browser"; screenshots land in gui/web/test-artifacts/)
# Both need the page's npm packages; web.deps installs them from
# package-lock.json when they are missing, once, before either test.
find_program(KORVANE_NPM npm)
if(NOT KORVANE_NPM)
  message(WARNING "npm not found: the page's tests are not added")
  return()
endif()

set(_korvane_web_dir ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME web.deps
  COMMAND sh -c "test -f node_modules/vitest/package.json -a -f node_modules/playwright-core/package.json || ${KORVANE_NPM} ci --no-audit --no-fund"
  WORKING_DIRECTORY ${_korvane_web_dir})
set_tests_properties(web.deps PROPERTIES FIXTURES_SETUP korvane_web_deps)

add_test(NAME web.vitest COMMAND ${KORVANE_NPM} test WORKING_DIRECTORY ${_korvane_web_dir})
set_tests_properties(web.vitest PROPERTIES FIXTURES_REQUIRED korvane_web_deps TIMEOUT 120)

add_test(NAME web.browser COMMAND ${KORVANE_NPM} run test:browser WORKING_DIRECTORY ${_korvane_web_dir})
set_tests_properties(web.browser PROPERTIES FIXTURES_REQUIRED korvane_web_deps LABELS browser TIMEOUT 180)
