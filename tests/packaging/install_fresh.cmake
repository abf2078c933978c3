# cmake -DBUILD_TREE=DIR -DPREFIX=DIR -P install_fresh.cmake
# Installs the build tree into an empty PREFIX, so that a file the install rules no longer
# copy cannot linger there from an earlier run and hide the loss.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_TREE}" --prefix "${PREFIX}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_TREE} --prefix ${PREFIX} failed: ${status}")
endif()
