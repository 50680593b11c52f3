# kestor_add_library(<target> [EXCLUDE_REGEX <regex>] [DEPS <targets...>])
# A static library made of every .cpp below the calling folder. Sources are
# globbed so that adding a file needs no edit here; CONFIGURE_DEPENDS makes the
# build notice new files.
function(kestor_add_library target)
  cmake_parse_arguments(ARG "" "EXCLUDE_REGEX" "DEPS" ${ARGN})
  if(NOT ARG_EXCLUDE_REGEX)
    set(ARG_EXCLUDE_REGEX "^$")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE_REGEX}")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # A folder whose sources are still to come: headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kestor_add_test_folder(<folder> [DEPS <targets...>])
# One GoogleTest program per test folder (tests/<folder>/*.cpp), registered with CTest.
function(kestor_add_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "tests_${folder}")
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/ThreadSanitizerSetup.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} opencv_core GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KESTOR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
    KESTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KESTOR_OPENCV_SAMPLES_DIR="/usr/share/doc/opencv-doc/examples/data")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
