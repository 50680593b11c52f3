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
    set(scope PUBLIC)
  else()
    # A folder whose sources are still to come: headers only.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  kestor_include_root(root)
  target_include_directories(${target} ${scope} ${root})
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
endfunction()

# kestor_include_root(<out-var>)
# Includes name the library folder ("slam/frames/Frame.h"), but a library must see only
# its own folder and those of the libraries it links, so that an include that
# runs the wrong way (vision including slam) does not compile. The root is a
# folder in the build tree holding one link to the calling source folder.
function(kestor_include_root out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" tag "${rel}")
  set(root ${PROJECT_BINARY_DIR}/include-roots/${tag})
  get_filename_component(parent ${root}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${rel})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${rel} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kestor_add_test_folder(<folder> [EXCLUDE_REGEX <regex>] [DEPS <targets...>])
# One GoogleTest program per test folder (tests/<folder>/*.cpp, recursively),
# registered with CTest. Sources matching EXCLUDE_REGEX belong to another
# program (a subfolder with its own kestor_add_test_folder).
function(kestor_add_test_folder folder)
  cmake_parse_arguments(ARG "" "EXCLUDE_REGEX" "DEPS" ${ARGN})
  if(NOT ARG_EXCLUDE_REGEX)
    set(ARG_EXCLUDE_REGEX "^$")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE_REGEX}")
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
  # A bound that only a hang reaches: the slowest tests under a sanitizer on
  # a machine loaded several times over take many minutes.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 600 PROPERTIES TIMEOUT 3600)
endfunction()
