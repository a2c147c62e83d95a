# kels_layer(NAME DEPS <layers...> LIBS <imported targets...>)
#
# Builds the folder as the static library kels_NAME from every *.cpp in it
# (tests, fuzz targets, tools and a program's main.cpp excluded), and every
# *_test.cpp in it into the test program NAME_tests, registered with CTest.
# Tests may find the built program and the source tree through KELS_EXE and
# KELS_SOURCE_DIR.
function(kels_layer name)
  cmake_parse_arguments(L "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_tool|/main)\\.cpp$")
  set(deps "")
  foreach(d IN LISTS L_DEPS)
    list(APPEND deps kels_${d})
  endforeach()
  if(srcs)
    add_library(kels_${name} STATIC ${srcs})
    target_include_directories(kels_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(kels_${name} PUBLIC ${deps} ${L_LIBS})
  else()
    add_library(kels_${name} INTERFACE)
    target_include_directories(kels_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(kels_${name} INTERFACE ${deps} ${L_LIBS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    kels_test_program(${name}_tests ${tests} LINK kels_${name})
  endif()
endfunction()

# kels_test_program(NAME sources... LINK libs...): one GoogleTest program.
function(kels_test_program name)
  cmake_parse_arguments(T "" "" "LINK" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    KELS_EXE="${PROJECT_BINARY_DIR}/kels"
    KELS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KELS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
