# Builds the server's fuzz target with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs it for a bounded number of
# inputs from an empty corpus; any crash, leak or sanitizer report fails.
execute_process(COMMAND ${CLANGXX} -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined
                        -fno-sanitize-recover=all ${INCLUDES} ${SOURCES} -o ${OUT}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the fuzz target did not build")
endif()
file(REMOVE_RECURSE ${OUT}.corpus)
file(MAKE_DIRECTORY ${OUT}.corpus)
execute_process(COMMAND ${OUT} ${OUT}.corpus -runs=1000000 -max_len=4096 -seed=27
                RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the fuzz target failed (status ${ran})")
endif()
