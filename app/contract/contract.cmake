# The page contract: every area's *.contract.json read by tools/contractgen, which writes one
# header per declaration (contract/<area>.h) and contract/contract.h into the build tree, found
# through the build tree's include path. TW_CONTRACT_HEADERS lists them for the targets that
# include them; a changed, added or removed declaration writes them again, and a header whose
# text stays the same is left as it is, so its includers are not built again.
find_program(TW_NODE node REQUIRED)
file(GLOB_RECURSE TW_CONTRACT_DECLARATIONS CONFIGURE_DEPENDS LIST_DIRECTORIES false
     ${PROJECT_SOURCE_DIR}/app/*.contract.json)
set(TW_CONTRACT_HEADERS ${PROJECT_BINARY_DIR}/contract/contract.h
    ${PROJECT_BINARY_DIR}/contract/bound_records.h)
foreach(declaration ${TW_CONTRACT_DECLARATIONS})
  get_filename_component(name ${declaration} NAME)
  string(REGEX REPLACE "\\.contract\\.json$" "" area ${name})
  list(APPEND TW_CONTRACT_HEADERS ${PROJECT_BINARY_DIR}/contract/${area}.h)
endforeach()
add_custom_command(
  OUTPUT ${TW_CONTRACT_HEADERS}
  COMMAND ${TW_NODE} ${PROJECT_SOURCE_DIR}/tools/contractgen/contractgen.mjs
          --root ${PROJECT_SOURCE_DIR} --cpp ${PROJECT_BINARY_DIR}
  DEPENDS ${TW_CONTRACT_DECLARATIONS} ${PROJECT_SOURCE_DIR}/app/contract/unbuilt.json
          ${PROJECT_SOURCE_DIR}/tools/contractgen/contractgen.mjs
  COMMENT "Writing the page contract's C++ headers"
  VERBATIM)
