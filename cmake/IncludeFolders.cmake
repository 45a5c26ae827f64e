# Who may include whom holds by construction: a target sees a folder only when
# it or a library it links gives it one. Each library gives exactly its own
# folder, under the name its headers are included by, through a link in the
# build tree; the source folders themselves are never include roots, so a
# sibling subsystem cannot be reached by accident.
#
# memo_include_folder(<target> <name> <folder>): <target> and whoever links it
# include the files of <folder> as "<name>/...".
function(memo_include_folder target name folder)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    # Made afresh once per configuration: a name that a moved folder no longer
    # gives must not stay reachable through a link left in the build tree.
    get_property(madeRoots GLOBAL PROPERTY memo_include_roots)
    if(NOT root IN_LIST madeRoots)
        file(REMOVE_RECURSE ${root})
        set_property(GLOBAL APPEND PROPERTY memo_include_roots ${root})
    endif()
    set(link ${root}/${name})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(IS_SYMLINK ${link})
        file(REMOVE ${link})
    endif()
    file(CREATE_LINK ${folder} ${link} SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
