# The resources, compiled in their own folder: windres hands its preprocessor command to a shell
# (popen) after escaping only blanks and parentheses, so a path with an apostrophe or a quote in
# it would break that command. Run there, the command names only "-I." and "ombrix.rc".
set(ombrix_resources ${CMAKE_CURRENT_BINARY_DIR}/ombrix_resources.o)
add_custom_command(OUTPUT ${ombrix_resources}
  COMMAND ${CMAKE_RC_COMPILER} -I. -O coff -o ${ombrix_resources} ombrix.rc
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/resources
  DEPENDS resources/ombrix.rc resources/resource.h resources/version.h resources/ombrix.ico
          resources/ombrix.manifest
  VERBATIM)

# The Windows program and what checks it.
add_executable(ombrix WIN32
  app/main_window.cpp
  app/drive_list.cpp
  app/save_report.cpp
  ${ombrix_resources})
target_include_directories(ombrix PRIVATE ${CMAKE_SOURCE_DIR}/app ${CMAKE_SOURCE_DIR}/resources)
target_link_libraries(ombrix PRIVATE appcore tocreport cdinterface)
# Static runtime, so that only system DLLs are imported; stripped, so that it stays small.
target_link_options(ombrix PRIVATE -static -s)

find_program(OMBRIX_OBJDUMP NAMES i686-w64-mingw32-objdump objdump)
add_test(NAME exe_imports_system_dlls_only
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OMBRIX_OBJDUMP} -DEXE=$<TARGET_FILE:ombrix>
          -P ${CMAKE_SOURCE_DIR}/cmake/check_imports.cmake)
find_program(OMBRIX_PYTHON NAMES python3)
add_test(NAME exe_resources
  COMMAND ${OMBRIX_PYTHON} ${CMAKE_SOURCE_DIR}/tests/check_exe_resources.py $<TARGET_FILE:ombrix>)

# Two clean builds in other folders give the same bytes (a minute or so).
add_test(NAME reproducible_build
  COMMAND ${OMBRIX_PYTHON} ${CMAKE_SOURCE_DIR}/tests/check_reproducible_build.py
          --source ${CMAKE_SOURCE_DIR} --work ${CMAKE_BINARY_DIR}/reproducible)
set_tests_properties(reproducible_build PROPERTIES LABELS repro TIMEOUT 900)

add_subdirectory(benchmarks)
add_subdirectory(e2e)
