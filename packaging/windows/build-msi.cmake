# cmake -DWIXL=... -DMSIBUILD=... -DMSIINFO=... -DARCH=x64|x86 -DVERSION=1.2.3 -DWXS=... -DOUTPUT=... -P build-msi.cmake
# Builds the architecture's installer package with wixl in the current folder (which holds the
# files), then mends two things wixl 0.101 leaves out, with msibuild:
# - the File table's Version and Language, which wixl never reads from the files' version
#   resources: without a version Windows Installer replaces a file only when its date is older,
#   and tools cannot tell what a package holds;
# - the upgrade row of MajorUpgrade covers older versions only (wixl has no
#   AllowSameVersionUpgrades, and UpgradeVersion ignores IncludeMaximum): a rebuild of the same
#   version would install beside the one it should replace, two identical entries in the list of
#   programs. The row is made to include the package's own version, as AllowSameVersionUpgrades
#   does.
foreach(var WIXL MSIBUILD MSIINFO ARCH VERSION WXS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build-msi.cmake: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # wixl warns of what it ignores on standard error and still succeeds: nothing may be ignored.
  if(NOT status EQUAL 0 OR out MATCHES "WARNING|CRITICAL")
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}")
  endif()
endfunction()

file(REMOVE ${OUTPUT})
run(${WIXL} -a ${ARCH} -D Version=${VERSION} -D Arch=${ARCH} -o ${OUTPUT} ${WXS})

# Every file's version resource holds the project's version (cmake/version.rc.in and the
# component's own resource script), in the Chinese (PRC) translation 2052.
run(${MSIBUILD} ${OUTPUT} -q "UPDATE `File` SET `Version` = '${VERSION}.0', `Language` = '2052'")

# The upgrade row: wixl writes it with VersionMax the package's version, exclusive; Attributes 1
# (migrate features). Replaced by the same row with the maximum included (512).
execute_process(COMMAND ${MSIINFO} export ${OUTPUT} Property OUTPUT_VARIABLE properties RESULT_VARIABLE status)
string(REGEX MATCH "UpgradeCode\t(\\{[-0-9A-F]+\\})" found "${properties}")
if(NOT status EQUAL 0 OR NOT found)
  message(FATAL_ERROR "build-msi.cmake: no UpgradeCode in ${OUTPUT}")
endif()
set(upgrade_code ${CMAKE_MATCH_1})
run(${MSIBUILD} ${OUTPUT}
  -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
  -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('${upgrade_code}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')")
