# SPDX-License-Identifier: BSD-3-Clause
# Warnings and sanitizers shared by every target of the project.
add_library(korvane_options INTERFACE)
if(MSVC)
  target_compile_options(korvane_options INTERFACE /W4 $<$<BOOL:${KORVANE_WERROR}>:/WX>)
else()
  target_compile_options(korvane_options INTERFACE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
endif()
if(KORVANE_SANITIZE)
  target_compile_options(korvane_options INTERFACE -fsanitize=${KORVANE_SANITIZE}
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(korvane_options INTERFACE -fsanitize=${KORVANE_SANITIZE})
  # For the tests whose figures hold only at full speed.
  target_compile_definitions(korvane_options INTERFACE KORVANE_SANITIZERS="${KORVANE_SANITIZE}")
  # "undefined" leaves out out-of-range conversions from double to integer,
  # which the type letters must never make.
  if(KORVANE_SANITIZE MATCHES "undefined")
    target_compile_options(korvane_options INTERFACE -fsanitize=float-cast-overflow)
    target_link_options(korvane_options INTERFACE -fsanitize=float-cast-overflow)
  endif()
endif()
