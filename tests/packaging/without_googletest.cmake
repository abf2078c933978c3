# cmake -DSOURCE=DIR -DBINARY=DIR -DGENERATOR=G -DCXX_COMPILER=PATH -P without_googletest.cmake
# The project as `make run` needs it on a machine without GoogleTest: it must configure and
# build the training program, and the tree's tests must fail with the reason, never pass.
file(REMOVE_RECURSE "${BINARY}")
function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${output}")
  endif()
endfunction()
run_step("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release
         -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
run_step("${CMAKE_COMMAND}" --build "${BINARY}" --target spiralnet_train)
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${BINARY}" --output-on-failure
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(reason "GoogleTest was not found when this tree was configured")
if(status EQUAL 0 OR NOT output MATCHES "${reason}")
  message(FATAL_ERROR "ctest in a tree without GoogleTest should fail saying '${reason}'; it gave ${status}:\n${output}")
endif()
