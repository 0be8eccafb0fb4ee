# Compiles each source given with only the include folders given: Qt Core's
# and Qt SerialPort's, the core's own and the platform's. A source that needs
# Qt Gui or Qt Widgets does not compile.
# -DCOMPILER=... -DINCLUDES="a|b|c" -DSOURCES="x.cpp|y.cpp"
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" sources "${SOURCES}")
set(flags -std=c++17 -fPIC -fsyntax-only)
foreach(dir IN LISTS includes)
  list(APPEND flags "-I${dir}")
endforeach()
foreach(src IN LISTS sources)
  execute_process(COMMAND ${COMPILER} ${flags} ${src} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${src} does not compile without Qt Gui and Qt Widgets:\n${err}")
  endif()
endforeach()
