# Builds <program> before <target> is linked, for a target whose tests run
# <program> (as a child process). add_dependencies would do it too, but it
# holds every compile of <target> back until <program> is linked, which in a
# full build comes late and leaves <target>'s batches for the build's end.
function(brelvo_link_after target program)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
endfunction()
