# The services' OAuth client ids and secrets of a build (services/): the
# cache values TP_<SERVICE>_CLIENT_ID and TP_<SERVICE>_CLIENT_SECRET become
# C string literals in a generated header, written so that the program gets
# each value byte for byte, whatever it holds (";", quotes, backslashes).

# tp_c_string_literal(<variable> <value>)
# Sets <variable> to <value> as a C string literal: a backslash, a double
# quote and a question mark (which could start a trigraph) escaped with a
# backslash, every control character as a three-digit octal escape (which no
# following digit can lengthen); everything else, UTF-8 included, as it is.
function(tp_c_string_literal variable value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "?" "\\?" value "${value}")
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    math(EXPR octal_hundreds "${code} / 64")
    math(EXPR octal_tens "(${code} / 8) % 8")
    math(EXPR octal_ones "${code} % 8")
    string(REPLACE "${character}" "\\${octal_hundreds}${octal_tens}${octal_ones}" value "${value}")
  endforeach()
  string(ASCII 127 delete)
  string(REPLACE "${delete}" "\\177" value "${value}")
  set(${variable} "\"${value}\"" PARENT_SCOPE)
endfunction()

# tp_whole_cache_value(<name>)
# CMake reads a value of its cache file without a pair of single quotes that
# encloses it (its own way of keeping trailing spaces, with which it also
# writes a value that ends in one), and writes every other value as it is:
# a value enclosed in single quotes ('abc') would come back from the build
# folder without them (abc) at the next configuration. Each value is
# therefore also kept whole in <name>_WHOLE (internal), between "<" and ">",
# which neither rule touches, and the cache value is taken from there while
# it reads as that value read back. scripts/client-ids hands over both, so
# that a value given anew is never mistaken for one read back.
#
# A value that ends in a carriage return (what a file of settings with
# Windows line endings leaves there) is refused: CMake reads its cache file
# without it, so the program would hold it only until the next
# configuration. The build folder keeps the value it had before, kept whole
# in <name>_WHOLE, or, when that was given anew with the refused value, goes
# back to the placeholder.
function(tp_whole_cache_value name)
  set(value "${${name}}")
  if("${value}" MATCHES "\r$")
    get_property(help CACHE ${name} PROPERTY HELPSTRING)
    if("${${name}_WHOLE}" MATCHES "^<(.*[^\r])?>$")
      set(${name} "${CMAKE_MATCH_1}" CACHE STRING "${help}" FORCE)
    else()
      unset(${name} CACHE)
      unset(${name}_WHOLE CACHE)
    endif()
    message(FATAL_ERROR "${name} ends in a carriage return (set from a file with Windows line endings?): "
                        "give it without")
  endif()
  if("${${name}_WHOLE}" MATCHES "^<'(.*)'>$")
    if("${CMAKE_MATCH_1}" STREQUAL "${value}")
      set(value "'${CMAKE_MATCH_1}'")
      get_property(help CACHE ${name} PROPERTY HELPSTRING)
      set(${name} "${value}" CACHE STRING "${help}" FORCE)
    endif()
  endif()
  set(${name}_WHOLE "<${value}>" CACHE INTERNAL "${name} as it was given, between < and >")
endfunction()

# tp_service_client_values(<header>)
# Declares the cache values (placeholders by default: a build that talks to
# the real services sets its own) and writes <header> with one definition
# per value (TP_TWITCH_CLIENT_ID "…"), rewritten only when a value changed.
# Twitter's id and secret are its consumer key and secret. Mixer has none:
# the service has closed.
function(tp_service_client_values header)
  set(text "// The services' OAuth client ids and secrets of this build, generated from\n")
  string(APPEND text "// the CMake cache values of the same names (cmake/ServiceClientValues.cmake).\n#pragma once\n\n")
  foreach(service TWITTER YOUTUBE STREAMLABS TWITCH TIPEEESTREAM)
    string(TOLOWER ${service} placeholder)
    set(TP_${service}_CLIENT_ID "tessalypad-${placeholder}-client-id" CACHE STRING "OAuth client id of ${service}")
    set(TP_${service}_CLIENT_SECRET "tessalypad-${placeholder}-client-secret"
        CACHE STRING "OAuth client secret of ${service}")
    foreach(kind ID SECRET)
      tp_whole_cache_value(TP_${service}_CLIENT_${kind})
      tp_c_string_literal(literal "${TP_${service}_CLIENT_${kind}}")
      string(APPEND text "#define TP_${service}_CLIENT_${kind} ${literal}\n")
    endforeach()
  endforeach()
  # Written beside the header and copied over it only when it differs, so
  # that an unchanged value compiles nothing again.
  file(WRITE "${header}.new" "${text}")
  configure_file("${header}.new" "${header}" COPYONLY)
endfunction()
