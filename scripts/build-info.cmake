# Writes the header that names this build (cmake -P, at every build): the version and the commit of the
# sources, from `git describe` ("" outside a git checkout or where git refuses the folder). The file is
# rewritten only when its text changes, so an unchanged build compiles nothing again.
#   cmake -DSOURCE=<source folder> -DOUTPUT=<header> -DVERSION=<project version> -P build-info.cmake
execute_process(COMMAND git -C "${SOURCE}" describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE Commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE Failed)
if(Failed)
    set(Commit "")
endif()
set(Text "// Written by scripts/build-info.cmake at build time.\n#pragma once\n#define SOLVANE_VERSION \"${VERSION}\"\n#define SOLVANE_COMMIT \"${Commit}\"\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" Old)
endif()
if(NOT "${Old}" STREQUAL "${Text}")
    file(WRITE "${OUTPUT}" "${Text}")
endif()
