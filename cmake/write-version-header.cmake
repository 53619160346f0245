# Writes the version header: the project version, and the commit when built
# from a git checkout ("-dirty" when tracked files differ from it). Run at
# every build, so a new commit shows without re-configuring; the file is only
# rewritten when its text changes, so nothing recompiles otherwise.
#   cmake -DVERSION=x.y.z -DSOURCE_DIR=... -DOUTPUT=.../tavro_version.h -P this
set(full "${VERSION}")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=10 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND commit)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changes)
      string(APPEND commit "-dirty")
    endif()
    set(full "${VERSION} (git ${commit})")
  endif()
endif()
set(text "// Generated at build time; do not edit.
#define TAVRO_VERSION \"${VERSION}\"
#define TAVRO_VERSION_FULL \"${full}\"
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUTPUT}" "${text}")
endif()
