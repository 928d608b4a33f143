# quarn_package(<name> DEPS <targets...> [TEST_DEPS <targets...>])
#
# Declares the static library quarn_<name> from every .cpp of the package
# directory, and, when <package>/tests holds *_test.cpp files, one test
# executable <name>_tests run by CTest.  A package whose tests need start-up
# work gives them a tests/main.cpp; the others use GoogleTest's main.
function(quarn_package name)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(quarn_${name} STATIC ${srcs})
    target_include_directories(quarn_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(quarn_${name} PUBLIC ${P_DEPS})
    set_property(GLOBAL APPEND PROPERTY QUARN_LIBRARIES quarn_${name})
  else()  # headers only
    add_library(quarn_${name} INTERFACE)
    target_include_directories(quarn_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(quarn_${name} INTERFACE ${P_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    set(main ${CMAKE_CURRENT_SOURCE_DIR}/tests/main.cpp)
    if(EXISTS ${main})
      add_executable(${name}_tests ${tests} ${main})
      target_link_libraries(${name}_tests PRIVATE GTest::gtest)
    else()
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE GTest::gtest_main)
    endif()
    target_link_libraries(${name}_tests PRIVATE quarn_${name} ${P_TEST_DEPS})
    if(QUARN_SANITIZE)
      # Test bodies are mostly assertion macros: unoptimised they compile in
      # half the time, and the code under test keeps its optimised build.
      target_compile_options(${name}_tests PRIVATE -O0)
    endif()
    # The test-data path lives in one generated source, not in the compile
    # flags, so the test objects hash the same in every clone (ccache).
    set(dirsrc ${CMAKE_CURRENT_BINARY_DIR}/${name}_test_data_dir.cpp)
    file(CONFIGURE OUTPUT ${dirsrc} CONTENT
      "const char* Quarn_test_data_dir() { return \"${CMAKE_CURRENT_SOURCE_DIR}/tests\"; }\n")
    target_sources(${name}_tests PRIVATE ${dirsrc})
    add_test(NAME ${name} COMMAND ${name}_tests)
  endif()
endfunction()
