# Run by CTest (cmake -P): proves that the layer views hold.
#   -DCXX=<compiler> -DVIEWS=<build>/layer-views -DSOURCE=<source tree>
#   -DORDER=<layers bottom to top, ;-separated>
# Every header of every layer must preprocess against its own layer's view
# (a header that includes one of a higher layer fails here, even when no
# source file of its layer includes it), and a header of the layer above
# must not be found from a layer's view.
string(REPLACE "," ";" order "${ORDER}")
set(failures "")
set(previous "")
foreach(layer IN LISTS order)
  file(GLOB headers RELATIVE ${SOURCE} ${SOURCE}/${layer}/*.h)
  foreach(h IN LISTS headers)
    execute_process(
      COMMAND ${CXX} -std=c++20 -x c++ -E -o /dev/null -I${VIEWS}/${layer} ${SOURCE}/${h}
      RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      string(APPEND failures "${h} does not compile against the ${layer} layer's view:\n${err}\n")
    endif()
    if(previous)
      # The layer below must not see this header.
      file(WRITE ${VIEWS}/probe-${previous}.cpp "#include \"${h}\"\n")
      execute_process(
        COMMAND ${CXX} -std=c++20 -E -o /dev/null -I${VIEWS}/${previous} ${VIEWS}/probe-${previous}.cpp
        RESULT_VARIABLE rc ERROR_QUIET OUTPUT_QUIET)
      file(REMOVE ${VIEWS}/probe-${previous}.cpp)
      if(rc EQUAL 0)
        string(APPEND failures "${h} is visible from the ${previous} layer below it\n")
      endif()
    endif()
  endforeach()
  set(previous ${layer})
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
