# The deployment values of the launcher, checked before anything else is
# looked for, so that a value that cannot work stops the configuration at
# once, with what is wrong and what to give instead:
#
#   TORVANE_UPDATE_HOST      host name or address of the update server (port 80)
#   TORVANE_UPDATE_ROOT      path of the files on the server, from its first "/"
#   TORVANE_UPDATE_MANIFEST  name of the remote manifest under that path
#   TORVANE_CONFIG_KEY       32 hex digits of key material; empty: random,
#                            made once per build directory
#   TORVANE_RELEASE_KEY      public key of signed releases; empty: none
#
# A launcher built with a host it cannot reach tells every player only that
# the server cannot be contacted; the build is the one place where the
# operator hears why.
set(TORVANE_UPDATE_HOST "127.0.0.1" CACHE STRING "Update server host (port 80)")
set(TORVANE_UPDATE_ROOT "/torvane" CACHE STRING "Root path of the files on the update server")
set(TORVANE_UPDATE_MANIFEST "manifest.lst.z" CACHE STRING "Name of the remote manifest")
set(TORVANE_CONFIG_KEY "" CACHE STRING "32 hex digits of key material (random per build directory when empty)")
set(TORVANE_RELEASE_KEY "" CACHE STRING "Public key of signed releases (130 hex digits from torvane-publish --make-key)")

# Field sizes of the configuration block, the terminating NUL included.
set(TORVANE_HOST_FIELD_LEN 224)
set(TORVANE_ROOT_FIELD_LEN 256)
set(TORVANE_MANIFEST_FIELD_LEN 512)

function(torvane_check_configuration_value variable field_len)
  set(value "${${variable}}")
  string(LENGTH "${value}" length)
  math(EXPR largest "${field_len} - 1")
  if(length EQUAL 0)
    message(FATAL_ERROR "${variable} is empty; the launcher needs it to find its update server.")
  endif()
  if(length GREATER largest)
    message(FATAL_ERROR
      "${variable} is ${length} characters long; its field in the configuration block holds at most ${largest}.")
  endif()
  if(value MATCHES "[\n\r]")
    message(FATAL_ERROR "${variable} holds a line break.")
  endif()
endfunction()

# The launcher joins the host to nothing: it resolves it as it is and
# always speaks plain HTTP to port 80 of it. So the value is a host name or
# an IPv4 address alone; each other part that an operator may copy along
# from a URL is named.
function(torvane_check_update_host)
  set(host "${TORVANE_UPDATE_HOST}")
  set(example "give the host alone, for example updates.example.org or 192.0.2.7")
  if(host MATCHES "://")
    message(FATAL_ERROR
      "TORVANE_UPDATE_HOST '${host}' holds a scheme; the launcher always uses plain HTTP: ${example}.")
  endif()
  if(host MATCHES "[ \t]")
    message(FATAL_ERROR "TORVANE_UPDATE_HOST '${host}' holds a blank: ${example}.")
  endif()
  if(host MATCHES "/")
    message(FATAL_ERROR
      "TORVANE_UPDATE_HOST '${host}' holds a path; the path belongs in TORVANE_UPDATE_ROOT: ${example}.")
  endif()
  if(host MATCHES "^[^:]+:[0-9]*$")
    message(FATAL_ERROR
      "TORVANE_UPDATE_HOST '${host}' holds a port; the launcher always connects to port 80: ${example}.")
  endif()
  # What is left may still not be a name: IPv6 addresses among others,
  # which the launcher does not speak.
  if(NOT host MATCHES "^[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_.])?$" OR host MATCHES "\\.\\.")
    message(FATAL_ERROR
      "TORVANE_UPDATE_HOST '${host}' is not a host name or IPv4 address (letters, digits, '-' and '_', "
      "with '.' between labels): ${example}.")
  endif()
endfunction()

function(torvane_check_update_root)
  if(NOT TORVANE_UPDATE_ROOT MATCHES "^/")
    message(FATAL_ERROR
      "TORVANE_UPDATE_ROOT '${TORVANE_UPDATE_ROOT}' does not start with '/'; it is the path of the release "
      "on the server from its first '/', for example /${TORVANE_UPDATE_ROOT}.")
  endif()
endfunction()

torvane_check_configuration_value(TORVANE_UPDATE_HOST ${TORVANE_HOST_FIELD_LEN})
torvane_check_configuration_value(TORVANE_UPDATE_ROOT ${TORVANE_ROOT_FIELD_LEN})
torvane_check_configuration_value(TORVANE_UPDATE_MANIFEST ${TORVANE_MANIFEST_FIELD_LEN})
torvane_check_update_host()
torvane_check_update_root()

if(NOT TORVANE_CONFIG_KEY STREQUAL "")
  if(NOT TORVANE_CONFIG_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "TORVANE_CONFIG_KEY must be 32 hexadecimal digits; '${TORVANE_CONFIG_KEY}' is not.")
  endif()
  string(LENGTH "${TORVANE_CONFIG_KEY}" key_length)
  if(NOT key_length EQUAL 32)
    message(FATAL_ERROR "TORVANE_CONFIG_KEY must be 32 hexadecimal digits; it has ${key_length}.")
  endif()
endif()

if(NOT TORVANE_RELEASE_KEY STREQUAL "")
  string(LENGTH "${TORVANE_RELEASE_KEY}" release_key_length)
  if(NOT TORVANE_RELEASE_KEY MATCHES "^04[0-9a-fA-F]+$" OR NOT release_key_length EQUAL 130)
    message(FATAL_ERROR
      "TORVANE_RELEASE_KEY must be the 130 hex digits that torvane-publish --make-key prints "
      "(starting with 04); '${TORVANE_RELEASE_KEY}' is not.")
  endif()
endif()
