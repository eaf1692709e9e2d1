# Run by cmake --install: the tab bridge machine-wide, where Debian's Chromium and Firefox ESR read it.
# The host manifests name the host by its absolute installed path, so they are written with the prefix
# of this install (which --prefix may change after configuring). Expects SWEEPLY_HOST_REL (the host's
# path under the prefix), SWEEPLY_DATA_REL (the data folder under it), the host's name and the
# extensions' ids.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(host "${prefix}/${SWEEPLY_HOST_REL}")
# Chromium reads /etc only: the configuration folder of a /usr install is /etc, as GNUInstallDirs has it.
if(prefix STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${prefix}/etc")
endif()

function(sweeply_bridge_manifest file allowKey allowed)
  string(CONCAT text "{\n"
    "  \"allowed_${allowKey}\": [\n    \"${allowed}\"\n  ],\n"
    "  \"description\": \"Sweeply tab bridge\",\n"
    "  \"name\": \"${SWEEPLY_HOST_NAME}\",\n"
    "  \"path\": \"${host}\",\n"
    "  \"type\": \"stdio\"\n}\n")
  set(out "$ENV{DESTDIR}${file}")
  message(STATUS "Installing: ${out}")
  file(WRITE "${out}" "${text}")
  file(CHMOD "${out}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${out}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# Chromium's as a link to a file of the tree rather than a file of its own in /etc: a package's files in
# /etc are kept until the package is purged, and the bridge goes when Sweeply is removed.
set(chromium_manifest "${prefix}/${SWEEPLY_DATA_REL}/native-messaging-hosts/chromium/${SWEEPLY_HOST_NAME}.json")
sweeply_bridge_manifest("${chromium_manifest}" origins "chrome-extension://${SWEEPLY_CHROMIUM_ID}/")
set(chromium_link "$ENV{DESTDIR}${etc}/chromium/native-messaging-hosts/${SWEEPLY_HOST_NAME}.json")
message(STATUS "Installing: ${chromium_link}")
get_filename_component(chromium_link_dir "${chromium_link}" DIRECTORY)
file(MAKE_DIRECTORY "${chromium_link_dir}")
file(REMOVE "${chromium_link}")
file(CREATE_LINK "${chromium_manifest}" "${chromium_link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${chromium_link}")
sweeply_bridge_manifest("${prefix}/lib/mozilla/native-messaging-hosts/${SWEEPLY_HOST_NAME}.json" extensions
                        "${SWEEPLY_FIREFOX_ID}")
