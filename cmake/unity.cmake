# Batched ("unity") compiles, for CI's builds: with BRELVO_UNITY=ON each
# library and test program compiles its sources in batches, one translation
# unit per BRELVO_UNITY_BATCH sources, so Asio, Beast and the other heavy
# headers are read, and their inline code generated, once per batch rather
# than once per source. A developer's build leaves it OFF: one source edited
# recompiles one source.
#
# CMake's own UNITY_BUILD names the sources by absolute path, which keeps the
# compiler cache from serving a build in another folder; the batches written
# here name them relative to the batch file (build/<kind>/unity/ to
# src/...), the same from every clone.
#
# A source compiles on its own when it defines a macro before its first
# include, or is listed in BRELVO_UNITY_ALONE by its path under the tree's
# root.
option(BRELVO_UNITY "Compile each target's sources in batches (CI)" OFF)
# Sixteen: against eight, a release build takes a tenth less CPU, and its
# longest batch (the shell's) about 60 s, still well inside the build.
set(BRELVO_UNITY_BATCH 16 CACHE STRING "Sources per batch when BRELVO_UNITY is ON")
# Sources whose own names (in an anonymous namespace) clash with a
# neighbour's. A clash shows only in a batched build: build one with
# `BRELVO_CI_BUILD=1 scripts/build <kind>` and list the source here, or
# rename.
set(BRELVO_UNITY_ALONE
  src/app/main_loop.cpp
  src/app/menu_titles.cpp
  src/client_app/sock_diag.cpp
  src/har/import.cpp
  src/proxy/sse/sse_parse.cpp
  tests/end_to_end/engine_plain_test.cpp
  tests/end_to_end/engine_rules_test.cpp
  tests/end_to_end/engine_tunnel_test.cpp
  tests/proxy/exchange/self_target_test.cpp
  tests/proxy/tls/tls_stream_test.cpp
  tests/proxy/upstream/upstream_io_test.cpp
  tests/rules/breakpoint_records_test.cpp
  tests/system_proxy/client_test.cpp
  tests/system_proxy/loopback_proxy_test.cpp)
if(BRELVO_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A class of a source with a member of that source's anonymous namespace
  # is sound in the source; g++ warns about it once the source is included.
  add_compile_options(-Wno-subobject-linkage)
endif()

# Sets <out> to <sources> with the batchable ones replaced by batch files
# named after <target>. Sources with compile definitions of their own are
# batched only with sources that have the same ones, and their batch gets
# them. Without BRELVO_UNITY, <out> is <sources>.
function(brelvo_unity_sources out target)
  set(sources ${ARGN})
  if(NOT BRELVO_UNITY)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(result)
  set(plain)
  set(defined)
  list(SORT sources)
  foreach(source ${sources})
    file(RELATIVE_PATH under_root ${CMAKE_SOURCE_DIR} ${source})
    get_source_file_property(defs ${source} COMPILE_DEFINITIONS)
    # A source that defines a macro before its first include (to choose
    # what a library header declares) needs the headers to itself.
    set(opening "")
    if(source MATCHES "\\.cpp$")
      file(STRINGS ${source} opening REGEX "^#(define|include)" LIMIT_COUNT 1)
    endif()
    if(under_root IN_LIST BRELVO_UNITY_ALONE OR NOT source MATCHES "\\.cpp$"
        OR opening MATCHES "^#define")
      list(APPEND result ${source})
    elseif(defs)
      list(APPEND defined ${source})
    else()
      list(APPEND plain ${source})
    endif()
  endforeach()
  _brelvo_unity_batches(plain_batches ${target} "${plain}")
  list(APPEND result ${plain_batches})
  # The sources with definitions, grouped by them.
  set(group 0)
  while(defined)
    list(GET defined 0 first)
    get_source_file_property(defs ${first} COMPILE_DEFINITIONS)
    set(same)
    set(rest)
    foreach(source ${defined})
      get_source_file_property(these ${source} COMPILE_DEFINITIONS)
      if("${these}" STREQUAL "${defs}")
        list(APPEND same ${source})
      else()
        list(APPEND rest ${source})
      endif()
    endforeach()
    _brelvo_unity_batches(batches ${target}_d${group} "${same}")
    set_source_files_properties(${batches} PROPERTIES COMPILE_DEFINITIONS "${defs}")
    list(APPEND result ${batches})
    set(defined ${rest})
    math(EXPR group "${group} + 1")
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Writes <sources> into batch files <name>_<n>.cpp; sets <out> to their paths.
function(_brelvo_unity_batches out name sources)
  set(dir ${CMAKE_BINARY_DIR}/unity)
  set(files)
  set(batch)
  set(count 0)
  set(index 0)
  list(LENGTH sources total)
  set(seen 0)
  foreach(source ${sources})
    file(RELATIVE_PATH rel ${dir} ${source})
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR seen "${seen} + 1")
    if(count EQUAL BRELVO_UNITY_BATCH OR seen EQUAL total)
      set(file ${dir}/${name}_${index}.cpp)
      # Rewritten only when its list changes, so configuring again rebuilds
      # nothing.
      file(CONFIGURE OUTPUT ${file} CONTENT "${batch}")
      list(APPEND files ${file})
      set(batch)
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
