# The ProductVersion text of every executable the build makes, derived from
# project(VERSION): major, ".", minor in two digits, ".", revision in four
# (7.6.5 -> "7.06.0005"), so that versions order correctly as text against
# the update server's nine-character versions.
function(talmeno_pad_number out value width)
    string(LENGTH "${value}" length)
    while(length LESS width)
        string(PREPEND value "0")
        math(EXPR length "${length} + 1")
    endwhile()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

talmeno_pad_number(_minor "${PROJECT_VERSION_MINOR}" 2)
talmeno_pad_number(_revision "${PROJECT_VERSION_PATCH}" 4)
set(TALMENO_PRODUCT_VERSION "${PROJECT_VERSION_MAJOR}.${_minor}.${_revision}")
unset(_minor)
unset(_revision)

# ELF executables carry the version in a note (owner "Talmeno", type 1);
# Windows executables in their version resource (version.rc.in, kept free of
# comments so that windres reads it without a preprocessor too).
configure_file(${CMAKE_CURRENT_LIST_DIR}/versionnote.cpp.in
               ${CMAKE_BINARY_DIR}/generated/versionnote.cpp @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in
               ${CMAKE_BINARY_DIR}/generated/version.rc @ONLY)
add_library(talversionnote OBJECT ${CMAKE_BINARY_DIR}/generated/versionnote.cpp)

# talmeno_stamp_version(TARGET): puts the ProductVersion into an executable.
function(talmeno_stamp_version target)
    if(WIN32)
        target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/version.rc)
    else()
        target_link_libraries(${target} PRIVATE talversionnote)
    endif()
endfunction()
