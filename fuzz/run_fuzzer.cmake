# Runs one fuzz target for a bounded time over a scratch copy of its seed
# corpus, so the inputs it finds on the way stay out of the repository.
#   cmake -DFUZZER=<binary> -DCORPUS=<seeds> -DWORK=<scratch dir> -DSECONDS=<n> -P run_fuzzer.cmake
# The whole output goes to <scratch dir>/fuzz.log; a crashing input is kept in
# the scratch dir as crash-* / timeout-* / leak-*.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
file(GLOB seeds ${CORPUS}/*)
if(NOT seeds)
  message(FATAL_ERROR "no seeds in ${CORPUS}")
endif()
file(COPY ${seeds} DESTINATION ${WORK}/corpus)

execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=5 -print_final_stats=1
          -artifact_prefix=${WORK}/ ${WORK}/corpus
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
file(WRITE ${WORK}/fuzz.log "${log}")

if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${log}\n${FUZZER} failed (${rc}); input and log in ${WORK}")
endif()
# The figures a reviewer looks for: executions, speed, coverage.
string(REGEX MATCHALL "#[0-9]+[ \t]+DONE[^\n]*|stat::[^\n]*" figures "${log}")
list(JOIN figures "\n" figures)
message("${figures}")
