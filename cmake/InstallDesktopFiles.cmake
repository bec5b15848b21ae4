# Run by `cmake --install`, after the program is in its folder: the links beside it, the command
# in bin/, and the desktop files. Honours DESTDIR; the databases are refreshed only when the files
# are installed in place, since a staged tree is refreshed where it ends up.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(program_dir "${prefix}/${PAGORA_PROGRAM_DIR}")

function(pagora_link target link)
    message(STATUS "Installing: ${link} -> ${target}")
    get_filename_component(folder "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(REMOVE "${link}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
endfunction()

# The tools under the names the program looks for beside itself.
if(PAGORA_SEVENZIP_PROGRAM)
    pagora_link("${PAGORA_SEVENZIP_PROGRAM}" "${program_dir}/core/7zz")
endif()
if(PAGORA_CLIT_PROGRAM)
    pagora_link("${PAGORA_CLIT_PROGRAM}" "${program_dir}/clit")
endif()
# Relative, so the tree can be moved or staged; the program finds its folder through the link.
file(RELATIVE_PATH command_target "${CMAKE_INSTALL_PREFIX}/bin" "${CMAKE_INSTALL_PREFIX}/${PAGORA_PROGRAM_DIR}/pagora")
pagora_link("${command_target}" "${prefix}/bin/pagora")

# The entry names the program where it will be run from, without DESTDIR.
message(STATUS "Installing: ${prefix}/share/applications, mime/packages and icons/hicolor")
execute_process(
    COMMAND "${PAGORA_XDG_FILES}" "${prefix}/share" "${CMAKE_INSTALL_PREFIX}/${PAGORA_PROGRAM_DIR}/pagora"
            "${PAGORA_ICON_FOLDER}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The desktop files could not be written")
endif()

if(NOT DEFINED ENV{DESTDIR} OR "$ENV{DESTDIR}" STREQUAL "")
    find_program(update_mime_database update-mime-database)
    find_program(update_desktop_database update-desktop-database)
    # The MIME package names the program's icon for every type; a stale icon cache in the theme
    # would hide it from file managers.
    find_program(update_icon_cache gtk-update-icon-cache)
    if(update_mime_database)
        execute_process(COMMAND "${update_mime_database}" "${prefix}/share/mime")
    endif()
    if(update_desktop_database)
        execute_process(COMMAND "${update_desktop_database}" "${prefix}/share/applications")
    endif()
    if(update_icon_cache AND EXISTS "${prefix}/share/icons/hicolor/index.theme")
        execute_process(COMMAND "${update_icon_cache}" --quiet --force "${prefix}/share/icons/hicolor")
    endif()
endif()
