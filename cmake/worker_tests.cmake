# The worker script's pytest suite, run by the development runtime's own interpreter (the one
# workers run with), from the source tree. Bytecode and pytest's cache are not written there. One
# CTest test per test file, so that the files run in parallel and one failure hides no other.
if(TARGET dev_runtime)
  file(GLOB QLX_WORKER_TEST_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/worker/tests/test_*.py)
  foreach(test_file ${QLX_WORKER_TEST_FILES})
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME worker_${test_name}
      COMMAND ${CMAKE_COMMAND} -E env
              PYTHONHOME=${QLX_DEV_RUNTIME}/python
              PYTHONNOUSERSITE=1
              PYTHONDONTWRITEBYTECODE=1
              QLX_TEST_RUNTIME=${QLX_DEV_RUNTIME}
              ${QLX_DEV_RUNTIME}/python/bin/python3 -m pytest -q -p no:cacheprovider ${test_file}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(worker_${test_name} PROPERTIES TIMEOUT 900)
  endforeach()
endif()
