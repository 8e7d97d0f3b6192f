# Sanitizer and fuzzing builds. Include before the first target.
#
# TALMENO_ASAN: every target with AddressSanitizer and UndefinedBehaviorSanitizer;
# the first finding ends the program with an error (no recovery), so a test
# that meets one fails.
# TALMENO_FUZZ: also the libFuzzer targets of fuzz/ (clang only); the code they
# reach is instrumented for coverage, and it implies TALMENO_ASAN.
option(TALMENO_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TALMENO_FUZZ "Build the libFuzzer targets in fuzz/ (clang; implies TALMENO_ASAN)" OFF)

if(TALMENO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TALMENO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    set(TALMENO_ASAN ON CACHE BOOL "Build with AddressSanitizer and UndefinedBehaviorSanitizer" FORCE)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TALMENO_ASAN)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "TALMENO_ASAN needs gcc or clang")
    endif()
    set(_talmeno_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all)
    add_compile_options(${_talmeno_sanitize} -fno-omit-frame-pointer)
    add_link_options(${_talmeno_sanitize})
    # What the tests and fuzz runs of this build run with: stop at the first
    # finding, leaks included; lsan.supp names what Qt's own libraries keep.
    set(TALMENO_SANITIZER_ENV
        "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
        "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
endif()
