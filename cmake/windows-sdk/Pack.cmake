# SPDX-License-Identifier: MIT
# Packs the developer archive that WindowsSdk.cmake declares: the install rules' files staged in a
# folder of the archive's name, the static libraries without their debug information (as Debian's
# development packages have them), the toolchain file, README.txt and the licence; then zipped by
# ZIP (WindowsZip.py), every entry at EPOCH, in sorted order.
#   cmake -D BINARY_DIR=... -D SDK_DIR=... -D NAME=... -D ARCHIVE=... -D STRIP=... -D TOOLCHAIN=...
#         -D PYTHON=... -D ZIP=... -D EPOCH=... -P Pack.cmake
set(stage ${SDK_DIR}/${NAME})
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${stage} --component dev
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB libraries ${stage}/lib/*.a)
foreach(library ${libraries})
  execute_process(COMMAND ${STRIP} --strip-debug ${library} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(COPY ${TOOLCHAIN} ${SDK_DIR}/README.txt ${SDK_DIR}/LICENSE.txt DESTINATION ${stage}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${SDK_DIR} ${stage}/*)
list(SORT entries)
execute_process(COMMAND ${PYTHON} ${ZIP} ${ARCHIVE} ${SDK_DIR} ${EPOCH} ${entries}
                COMMAND_ERROR_IS_FATAL ANY)
# As the release archive's: the digest and the archive's name, as sha256sum -c reads them.
file(SHA256 ${ARCHIVE} digest)
get_filename_component(archive_name ${ARCHIVE} NAME)
file(WRITE ${ARCHIVE}.sha256 "${digest}  ${archive_name}\n")
