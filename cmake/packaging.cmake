# What `cmake --install` puts where, the Debian packages CPack makes of it, and
# the list of executables the Windows installer carries. The programs come from
# packaging/programs; each has its man page in doc/man/<program>.1.scd.
#
# Packages (CPack components): gui (the window with its desktop entry, icons
# and AppStream data), tools (the command-line tools) and sim (the emulated
# adapter driver with its scenarios).

file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/programs velkor_program_lines REGEX "^[^#]")
set(VELKOR_PROGRAMS "")
foreach(line ${velkor_program_lines})
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "packaging/programs: \"${line}\" is not \"target package windows\"")
  endif()
  list(GET fields 0 program)
  list(GET fields 1 package)
  list(GET fields 2 windows)
  if(NOT package MATCHES "^(gui|tools|sim)$" OR NOT windows MATCHES "^(yes|no)$")
    message(FATAL_ERROR "packaging/programs: \"${line}\": package is gui, tools or sim; windows yes or no")
  endif()
  list(APPEND VELKOR_PROGRAMS ${program})
  set(VELKOR_PROGRAM_PACKAGE_${program} ${package})
  set(VELKOR_PROGRAM_WINDOWS_${program} ${windows})
endforeach()

if(WIN32)
  # The installer's executables, for scripts/package-windows: the built file,
  # or "missing" for a program this configuration does not build (the window
  # without wxMSW), which the installer build then names.
  set(installer_list "")
  foreach(program ${VELKOR_PROGRAMS})
    if(VELKOR_PROGRAM_WINDOWS_${program} STREQUAL "yes")
      if(TARGET ${program})
        string(APPEND installer_list "${program}.exe $<TARGET_FILE:${program}>\n")
      else()
        string(APPEND installer_list "${program}.exe missing\n")
      endif()
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installer-programs.txt CONTENT "${installer_list}")
  return()
endif()

find_program(VELKOR_SCDOC scdoc REQUIRED)
find_program(VELKOR_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(VELKOR_GZIP gzip REQUIRED)

set(VELKOR_APP_ID org.velkor.VelkorGui)
set(VELKOR_PACKAGE_gui velkor-gui)
set(VELKOR_PACKAGE_tools velkor-tools)
set(VELKOR_PACKAGE_sim velkor-sim)
set(velkor_generated_docs "")

# The changelog's newest entry must be this version; its date is the release's.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog velkor_changelog)
list(GET velkor_changelog 0 velkor_changelog_head)
if(NOT velkor_changelog_head MATCHES "^velkor \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not version "
                      "${PROJECT_VERSION} (project's VERSION): ${velkor_changelog_head}")
endif()
foreach(line ${velkor_changelog})
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    string(LENGTH "${day}" day_length)
    if(day_length EQUAL 1)
      set(day 0${day})
    endif()
    if(month LESS 10)
      set(month 0${month})
    endif()
    set(VELKOR_RELEASE_DATE ${year}-${month}-${day})
    break()
  endif()
endforeach()
if(NOT VELKOR_RELEASE_DATE)
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry has no date line")
endif()

# Programs and their man pages (roff, compressed as Debian installs them).
set(velkor_man_pages "")
foreach(program ${VELKOR_PROGRAMS})
  if(NOT TARGET ${program})
    message(FATAL_ERROR "packaging/programs names ${program}, which the build does not define")
  endif()
  set(source ${CMAKE_SOURCE_DIR}/doc/man/${program}.1.scd)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${program} has no man page: ${source}")
  endif()
  set(component ${VELKOR_PROGRAM_PACKAGE_${program}})
  set(roff ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${roff} ${roff}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${VELKOR_SCDOC} < ${source} > ${roff}
                     COMMAND ${VELKOR_GZIP} -9 -n -c ${roff} > ${roff}.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND velkor_man_pages ${roff} ${roff}.gz)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  if(VELKOR_TESTS)
    add_test(NAME man_page_options_${program}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/man-options $<TARGET_FILE:${program}>
                     ${source})
  endif()
endforeach()

# The window's desktop entry, AppStream data and icon: the drawing, and PNGs
# at the sizes desktops look for.
set(velkor_icon_svg ${CMAKE_SOURCE_DIR}/data/icons/${VELKOR_APP_ID}.svg)
set(velkor_icons "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${VELKOR_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
                     COMMAND ${VELKOR_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${velkor_icon_svg}
                     DEPENDS ${velkor_icon_svg} VERBATIM)
  list(APPEND velkor_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT gui)
endforeach()
install(FILES ${velkor_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT gui)
install(FILES ${CMAKE_SOURCE_DIR}/data/${VELKOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
configure_file(${CMAKE_SOURCE_DIR}/data/${VELKOR_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/${VELKOR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/${VELKOR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)

# Each package's copyright and changelog, where Debian keeps them.
set(velkor_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${velkor_changelog_gz}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                   COMMAND ${VELKOR_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
                           > ${velkor_changelog_gz}
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
foreach(component gui tools sim)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${velkor_changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VELKOR_PACKAGE_${component}}
          COMPONENT ${component})
endforeach()
# The scenarios (installed by sim/) are velkor-sim's examples too.
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/velkor-sim\")
  file(CREATE_LINK ../../velkor-sim/scenarios
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/velkor-sim/examples\" SYMBOLIC)"
        COMPONENT sim)

add_custom_target(velkor_install_data ALL
                  DEPENDS ${velkor_man_pages} ${velkor_icons} ${velkor_changelog_gz})

if(VELKOR_TESTS)
  add_test(NAME desktop_entry_valid
           COMMAND desktop-file-validate ${CMAKE_SOURCE_DIR}/data/${VELKOR_APP_ID}.desktop)
  add_test(NAME appstream_metainfo_valid
           COMMAND appstreamcli validate --no-net
                   ${CMAKE_BINARY_DIR}/data/${VELKOR_APP_ID}.metainfo.xml)
  add_test(NAME install_file_list
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_SOURCE_DIR}
                   -P ${CMAKE_SOURCE_DIR}/tests/packaging/install_file_list.cmake)
endif()

# Debian packages, one per component; their dependencies on system libraries
# come from the binaries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velkor)
set(CPACK_PACKAGE_CONTACT "Velkor maintainers <maintainers@velkor.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL gui tools sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE velkor)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME ${VELKOR_PACKAGE_gui})
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VELKOR_PACKAGE_tools})
set(CPACK_DEBIAN_SIM_PACKAGE_NAME ${VELKOR_PACKAGE_sim})
# Off Windows the adapters come from the emulated driver; the window's
# compact layout is drawn in Liberation Sans.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "${VELKOR_PACKAGE_sim}, fonts-liberation2")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "${VELKOR_PACKAGE_sim}")
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "inspect and tune Velkor SATA host adapters in a window
Velkor GUI inspects and tunes the SATA host adapters of the Velkor family
through the family's adapter driver: each adapter's host bus, the devices and
port multipliers on its eight channels, live IO/s, MB/s and queue depth,
per-channel command queuing and queue depth, and the driver's debug-message
masks.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "inspect and tune Velkor SATA host adapters from a shell
velkorctl gives every capability of the Velkor GUI window to scripts, cron
jobs and monitoring agents, as text or JSON: it lists the adapters, shows
their channels and devices, prints live figures, changes queuing and queue
depth, and reads and changes the driver's debug-message masks.")
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "emulated Velkor SATA adapter driver for demonstrations and tests
velkor-sim serves the adapters a JSON scenario describes, as the real adapter
driver would, to velkor-gui and velkorctl; a control client unplugs devices,
makes requests fail and reads the request log while it runs. The demo
scenario comes with it.")
include(CPack)
