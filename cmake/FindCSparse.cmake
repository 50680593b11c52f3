# Finds CSparse from SuiteSparse (Debian: libsuitesparse-dev ships it as libcxsparse).
find_path(CSPARSE_INCLUDE_DIR cs.h PATH_SUFFIXES suitesparse)
find_library(CSPARSE_LIBRARY NAMES cxsparse csparse)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CSparse DEFAULT_MSG CSPARSE_INCLUDE_DIR CSPARSE_LIBRARY)
if(CSparse_FOUND AND NOT TARGET CSparse::CSparse)
  add_library(CSparse::CSparse UNKNOWN IMPORTED)
  set_target_properties(CSparse::CSparse PROPERTIES
    IMPORTED_LOCATION "${CSPARSE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${CSPARSE_INCLUDE_DIR}")
endif()
