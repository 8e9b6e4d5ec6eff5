# The worker script's pytest suite, run by the development runtime's own interpreter (the one
# workers run with), from the source tree. Bytecode and pytest's cache are not written there.
if(TARGET dev_runtime)
  add_test(NAME worker_pytest
    COMMAND ${CMAKE_COMMAND} -E env
            PYTHONHOME=${QLX_DEV_RUNTIME}/python
            PYTHONNOUSERSITE=1
            PYTHONDONTWRITEBYTECODE=1
            QLX_TEST_RUNTIME=${QLX_DEV_RUNTIME}
            ${QLX_DEV_RUNTIME}/python/bin/python3 -m pytest -q -p no:cacheprovider
            ${PROJECT_SOURCE_DIR}/worker/tests
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(worker_pytest PROPERTIES TIMEOUT 900)
endif()
