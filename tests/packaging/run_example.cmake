# cmake -DEXAMPLE=PROGRAM -DMINIMUM_ACCURACY=A -DREADME=FILE -P run_example.cmake
# Runs the example at one thread and at three: each run must exit 0, the two must print the
# same text (the example's seed fixes every digit, whatever the team), the accuracy on new
# points must reach MINIMUM_ACCURACY, and the README must show that text as the output.
foreach(threads 1 3)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env OMP_NUM_THREADS=${threads} "${EXAMPLE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output_${threads} ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXAMPLE} at ${threads} thread(s) ended with ${status}:\n${output_${threads}}${errors}")
  endif()
endforeach()
message(STATUS "${output_1}")
if(NOT output_1 STREQUAL output_3)
  message(FATAL_ERROR "the output differs between 1 and 3 threads:\n${output_1}\n${output_3}")
endif()
if(NOT output_1 MATCHES "accuracy on 1000 new points: ([0-9.]+)\n$")
  message(FATAL_ERROR "no final accuracy line in:\n${output_1}")
endif()
if(CMAKE_MATCH_1 LESS MINIMUM_ACCURACY)
  message(FATAL_ERROR "accuracy ${CMAKE_MATCH_1} on new points, below ${MINIMUM_ACCURACY}")
endif()
file(READ "${README}" readme)
string(FIND "${readme}" "```\n${output_1}```" shown)
if(shown EQUAL -1)
  message(FATAL_ERROR "${README} does not show the example's output:\n${output_1}")
endif()
