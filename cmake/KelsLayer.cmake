# The layers, bottom to top.  Each layer's library sees the headers of
# itself and of the layers below it, and no others: it is compiled against a
# view folder in the build tree that holds a link to each of those layers'
# source folders only, so an include that points up does not compile.
set(KELS_LAYER_ORDER platform base screen store users render import outgoing maintenance reader shell)

# One test proves the views: every layer's headers compile against its own
# view, and none is seen from the layer below.
string(REPLACE ";" "," kels_layer_order_arg "${KELS_LAYER_ORDER}")
add_test(NAME layers.headers_see_only_layers_below
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DVIEWS=${PROJECT_BINARY_DIR}/layer-views
          -DSOURCE=${PROJECT_SOURCE_DIR} -DORDER=${kels_layer_order_arg}
          -P ${CMAKE_CURRENT_LIST_DIR}/layer_check.cmake)

# kels_layer_view(NAME OUT): makes NAME's view folder and sets OUT to it.
function(kels_layer_view name out)
  list(FIND KELS_LAYER_ORDER ${name} top)
  if(top LESS 0)
    message(FATAL_ERROR "kels_layer: ${name} is not in KELS_LAYER_ORDER")
  endif()
  set(view ${PROJECT_BINARY_DIR}/layer-views/${name})
  file(MAKE_DIRECTORY ${view})
  foreach(i RANGE ${top})
    list(GET KELS_LAYER_ORDER ${i} layer)
    if(NOT IS_SYMLINK ${view}/${layer})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${view}/${layer} SYMBOLIC)
    endif()
  endforeach()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# kels_layer(NAME DEPS <layers...> LIBS <imported targets...>)
#
# Builds the folder as the static library kels_NAME from every *.cpp in it
# (tests, fuzz targets, tools and a program's main.cpp excluded), and every
# *_test.cpp in it into the test program NAME_tests, registered with CTest.
# DEPS may name only layers below NAME.  Tests may find the built program
# and the source tree through KELS_EXE and KELS_SOURCE_DIR.
function(kels_layer name)
  cmake_parse_arguments(L "" "" "DEPS;LIBS" ${ARGN})
  list(FIND KELS_LAYER_ORDER ${name} top)
  foreach(d IN LISTS L_DEPS)
    list(FIND KELS_LAYER_ORDER ${d} below)
    if(below LESS 0 OR NOT below LESS top)
      message(FATAL_ERROR "kels_layer: ${name} may not depend on ${d}")
    endif()
  endforeach()
  kels_layer_view(${name} view)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_tool|/main)\\.cpp$")
  set(deps "")
  foreach(d IN LISTS L_DEPS)
    list(APPEND deps kels_${d})
  endforeach()
  if(srcs)
    add_library(kels_${name} STATIC ${srcs})
    target_include_directories(kels_${name} PUBLIC ${view})
    target_link_libraries(kels_${name} PUBLIC ${deps} ${L_LIBS})
  else()
    add_library(kels_${name} INTERFACE)
    target_include_directories(kels_${name} INTERFACE ${view})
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
