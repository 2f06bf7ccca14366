# SPDX-License-Identifier: Apache-2.0
# Builds the two shared libraries alone at a reduced PKCS#12 iteration cap,
# beside the main build, for the test that the tool takes the cap of the
# libraries it runs on: the main build's tool is run on these. Run by ctest as a fixture:
#   cmake -DSOURCE=<tree> -DBINARY=<dir> -DCAP=<n> -DGENERATOR=<g>
#         -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> -DJOBS=<n> -P reduced_cap_build.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DECPKI_MAX_ITERATIONS=${CAP} -DECPKI_BUILD_TESTS=OFF -DECPKI_BUILD_EXAMPLES=OFF -DECPKI_BUILD_CLI=OFF
  OUTPUT_QUIET
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the build at iteration cap ${CAP} failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target ecpki ecpki_ext -j ${JOBS}
  OUTPUT_QUIET
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the libraries at iteration cap ${CAP} failed")
endif()
