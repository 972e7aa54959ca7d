# The page's two test suites, for the project's ctest run:
#   web.vitest   table tests of the report reading, drops and manifest defaults,
#                and the failure classes against the built engine's refusals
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
# npm's notice of a newer npm is turned off: the set-up pins its version.
set(_korvane_npm_quietly "npm_config_update_notifier=false")
set_tests_properties(web.deps PROPERTIES FIXTURES_SETUP korvane_web_deps ENVIRONMENT "${_korvane_npm_quietly}")

add_test(NAME web.vitest COMMAND ${KORVANE_NPM} test WORKING_DIRECTORY ${_korvane_web_dir})
set_tests_properties(web.vitest PROPERTIES FIXTURES_REQUIRED korvane_web_deps TIMEOUT 900
  ENVIRONMENT "${_korvane_npm_quietly}")
# The failure classes are fed the refusals of this build's own engine.
if(TARGET korvane-gui)
  set_tests_properties(web.vitest PROPERTIES
    ENVIRONMENT "${_korvane_npm_quietly};KORVANE_GUI_EXE=$<TARGET_FILE:korvane-gui>")
endif()

add_test(NAME web.browser COMMAND ${KORVANE_NPM} run test:browser WORKING_DIRECTORY ${_korvane_web_dir})
set_tests_properties(web.browser PROPERTIES FIXTURES_REQUIRED korvane_web_deps LABELS browser TIMEOUT 1200
  ENVIRONMENT "${_korvane_npm_quietly}")

# The real window end to end through WebKitGTK's WebDriver (label "window").
# It needs korvane-gui built with KORVANE_TEST_AUTOMATION=ON (the WebDriver
# switch and the dialog-answer seam exist only there), Xvfb and WebKitWebDriver.
# Screenshots of the preview and the done card land in gui/web/test-artifacts/.
if(KORVANE_TEST_AUTOMATION AND TARGET korvane-gui)
  add_test(NAME web.window
    COMMAND /usr/bin/python3 ${_korvane_web_dir}/tests/e2e/window_e2e.py
            $<TARGET_FILE:korvane-gui>
            ${_korvane_web_dir}/../../tests/data/pub2010-pictures.pub
            ${_korvane_web_dir}/test-artifacts)
  set_tests_properties(web.window PROPERTIES LABELS window TIMEOUT 1800)
  # Two copies of the window side by side: scanning and exporting at once,
  # and a copy opened while a closed one finishes its export.
  add_test(NAME web.window_copies
    COMMAND /usr/bin/python3 ${_korvane_web_dir}/tests/e2e/window_copies_e2e.py
            $<TARGET_FILE:korvane-gui>
            ${_korvane_web_dir}/../../tests/data/pub2010-pictures.pub
            ${_korvane_web_dir}/../../tests/data/pub2002plus-pictures.pub
            ${_korvane_web_dir}/test-artifacts)
  set_tests_properties(web.window_copies PROPERTIES LABELS window TIMEOUT 1800)
  # The cards of runs that do not simply succeed: an export cut short by a
  # file size limit, a folder emptied and a file moved away between steps, a
  # text fixture's export list, an export folder renamed before it is shown,
  # and a limit too small to draw the window under.
  add_test(NAME web.window_cards
    COMMAND /usr/bin/python3 ${_korvane_web_dir}/tests/e2e/window_cards_e2e.py
            $<TARGET_FILE:korvane-gui>
            ${_korvane_web_dir}/../../tests/data/pub2010-pictures.pub
            ${_korvane_web_dir}/../../tests/data/fixture-sample.pub
            ${_korvane_web_dir}/test-artifacts)
  set_tests_properties(web.window_cards PROPERTIES LABELS window TIMEOUT 1800)
  # The plain window (no WebDriver) through real clicks and keys, scan,
  # export and "Preview another file" four times with pauses between, on a
  # document and on a folder of three: the process stays alive and each
  # export writes what the engine writes. The same script run for ten
  # minutes or more (--minutes) is the soak.
  add_test(NAME web.window_cycles
    COMMAND /usr/bin/python3 ${_korvane_web_dir}/tests/e2e/window_cycle_e2e.py
            $<TARGET_FILE:korvane-gui>
            ${_korvane_web_dir}/../../tests/data/pub2010-pictures.pub
            --cycles 4 --folder-docs 3 --pad-mb 40 --artifacts ${_korvane_web_dir}/test-artifacts)
  set_tests_properties(web.window_cycles PROPERTIES LABELS window TIMEOUT 1800)
endif()
