# Compiles through ccache so that a build in another folder of the same tree
# (a fresh clone, another worktree, CI) reuses what an earlier one compiled.
# ccache is told the tree's root as its base directory, so it hashes the paths
# under it relative to the build folder; it leaves the working directory out
# of the hash; and -ffile-prefix-map writes those paths relative into the
# debug information and __FILE__, so the objects are the same from any folder.
# The settings travel with the command line: they hold for builds started by
# hand as well as by scripts/, and they override a user's own ccache.conf only
# in these keys.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
    ${CCACHE_PROGRAM})
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
