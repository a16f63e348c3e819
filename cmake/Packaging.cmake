# The release archive: zor-terminal-<version>-<os>-<arch>.zip with the executable, README.md and
# LICENSE side by side at its top level. scripts/package builds it and writes SHA256SUMS.

install(TARGETS zor-terminal RUNTIME DESTINATION .)
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "${ZOR_INTERNAL_NAME}")
set(CPACK_PACKAGE_VENDOR "${ZOR_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_VERSION "${ZOR_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZOR_FILE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_FILE_NAME "${ZOR_INTERNAL_NAME}-${ZOR_VERSION}-${ZOR_TARGET_OS}-${ZOR_TARGET_ARCH}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Only the runtime pieces above; test programs install nothing.
set(CPACK_STRIP_FILES OFF)
include(CPack)
