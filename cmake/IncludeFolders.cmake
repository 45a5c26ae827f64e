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
    set(link ${root}/${name})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(IS_SYMLINK ${link})
        file(REMOVE ${link})
    endif()
    file(CREATE_LINK ${folder} ${link} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
