# SPDX-License-Identifier: BSD-3-Clause
# The Scilab toolbox's facts, written at build time from the library's
# tables by korvane_facts (cmake/facts), which first holds the device codec,
# the help pages and the README's table of letters to the same tables: a
# build where they disagree fails. The file goes into the toolbox the build
# makes and into the checkout's scilab/macros, whose toolbox loads as it is
# (both keep it out of git). A cross build cannot run the program; its host's build checks.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

add_executable(korvane_facts ${PROJECT_SOURCE_DIR}/cmake/facts/korvane_facts.cpp
                             ${PROJECT_SOURCE_DIR}/device/korvane_device.c)
target_include_directories(korvane_facts PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                                                 ${PROJECT_SOURCE_DIR}/device)
# The expansion of counts comes from the protocol library itself.
target_link_libraries(korvane_facts PRIVATE korvane_protocol korvane_options)

set(KORVANE_FACTS_SCI ${PROJECT_BINARY_DIR}/facts/korvane_facts_.sci)
set(korvane_facts_help ${PROJECT_SOURCE_DIR}/scilab/help/en_US)
file(GLOB korvane_facts_pages CONFIGURE_DEPENDS ${korvane_facts_help}/*.xml)
set(korvane_facts_checkout ${PROJECT_SOURCE_DIR}/scilab/macros/korvane_facts_.sci)
# The facts are written to a file of their own first and copied only when
# they changed, so that an edit of a page that leaves them as they were
# makes neither toolbox again, nor compiles the checkout's macros again.
set(korvane_facts_stamp ${PROJECT_BINARY_DIR}/facts/korvane_facts.stamp)
add_custom_command(
  OUTPUT ${korvane_facts_stamp}
  BYPRODUCTS ${KORVANE_FACTS_SCI}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/facts
  COMMAND korvane_facts ${KORVANE_FACTS_SCI}.new ${korvane_facts_help} ${PROJECT_SOURCE_DIR}/README.md
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KORVANE_FACTS_SCI}.new ${KORVANE_FACTS_SCI}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KORVANE_FACTS_SCI} ${korvane_facts_checkout}
  COMMAND ${CMAKE_COMMAND} -E touch ${korvane_facts_stamp}
  DEPENDS korvane_facts ${korvane_facts_pages} ${PROJECT_SOURCE_DIR}/README.md
  COMMENT "Writing the toolbox's facts from the library's tables"
  VERBATIM)
add_custom_target(korvane_facts_sci ALL DEPENDS ${korvane_facts_stamp})
