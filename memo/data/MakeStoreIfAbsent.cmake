# Runs makestore only when the store is absent, so that a store in use is kept.
if(NOT EXISTS "${STORE}" AND NOT IS_SYMLINK "${STORE}")
    execute_process(COMMAND "${MAKESTORE}" "${STORE}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "makestore failed for ${STORE}")
    endif()
endif()
