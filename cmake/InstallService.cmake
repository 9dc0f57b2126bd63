# Runs at install time (install(SCRIPT)): the systemd unit with the paths of this installation,
# and the default configuration when none is there yet (an edited one is kept). The
# configuration goes to /etc/pacenet-relay for the system prefixes (/usr, /usr/local), else
# under the prefix. DESTDIR is honoured by file(INSTALL).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(PACENET_CONFIG_DIR "/etc/pacenet-relay")
else()
  set(PACENET_CONFIG_DIR "${CMAKE_INSTALL_PREFIX}/etc/pacenet-relay")
endif()
set(PACENET_BINARY "${CMAKE_INSTALL_PREFIX}/${PACENET_INSTALL_BINDIR}/pacenet-relay")

# The unit is made in a folder of its own for each destination: installs into two prefixes at
# once (the install tests run in parallel) must not write one shared file.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(unit "${PACENET_BUILD_DIR}/install/${destination}/pacenet-relay.service")
configure_file("${PACENET_SOURCE_DIR}/config/pacenet-relay.service.in" "${unit}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${unit}")
file(REMOVE_RECURSE "${PACENET_BUILD_DIR}/install/${destination}")

# relay.properties holds the passwords: the owner's alone.
foreach(entry "logging.properties;OWNER_READ;OWNER_WRITE;GROUP_READ"
              "relay.properties;OWNER_READ;OWNER_WRITE")
  list(POP_FRONT entry name)
  if(EXISTS "$ENV{DESTDIR}${PACENET_CONFIG_DIR}/${name}")
    message(STATUS "Kept: $ENV{DESTDIR}${PACENET_CONFIG_DIR}/${name}")
  else()
    file(INSTALL DESTINATION "${PACENET_CONFIG_DIR}" TYPE FILE PERMISSIONS ${entry}
         FILES "${PACENET_SOURCE_DIR}/config/${name}")
  endif()
endforeach()
