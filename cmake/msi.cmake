# Builds the Windows Installer package with wixl (msitools). Run by scripts/package as
#   cmake -DSETTINGS=<build>/generated/package/settings.cmake -DSTAGE=<dir> -DOUTPUT=<file.msi>
#         [-DRELEASE=YYYYMMDD] -P cmake/msi.cmake
# STAGE holds the files to install (the executable, signed or not, README.txt and LICENSE.txt).
# RELEASE defaults to the build's own; the tests build an older release's package with it.
# SOURCE_DATE_EPOCH must be set: it is the package's clock, so the same inputs give the same bytes.

cmake_minimum_required(VERSION 3.25)
foreach(var IN ITEMS SETTINGS STAGE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "msi.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "msi.cmake needs SOURCE_DATE_EPOCH in the environment")
endif()
include("${SETTINGS}")
if(NOT DEFINED RELEASE)
  set(RELEASE "${ZOR_VERSION}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/ReleaseVersion.cmake")
zor_msi_version("${RELEASE}" MSI_VERSION)

# Codes. The UpgradeCode is the product's identity across all releases and never changes. The
# rest are name-based (SHA-1) UUIDs under this product's own namespace, so no build draws a random
# one:
# - the ProductCode from the release and everything that goes into the package (below), so two
#   different builds of one release (another host, signed or not) are two products, and the
#   later replaces the earlier like any upgrade; with one code between them Windows would refuse
#   the second ("another version of this product is already installed");
# - each component's code from the component: its resources stay at the same place in every
#   release, the rule WiX applies to Guid="*";
# - the package code from the finished database, so two packages that differ in any byte never
#   share one (Windows would take the one it cached for the other).
set(MSI_UPGRADE_CODE "2C52AACA-F60F-4556-BE02-A86E1D6C6B89")
set(namespace "BDE8082D-EF1A-49D7-B8E9-ECC646393C5A")
foreach(component IN ITEMS PROGRAMS LAUNCHER SHORTCUT)
  string(UUID MSI_COMPONENT_${component} NAMESPACE ${namespace} NAME "component ${component}" TYPE SHA1 UPPER)
endforeach()
set(MSI_REGISTRY_KEY "Software\\${ZOR_PRODUCT_NAME}")
set(summary_title "${ZOR_PRODUCT_NAME}")
set(summary_author "${ZOR_COPYRIGHT_HOLDER}")
set(registry_key "${MSI_REGISTRY_KEY}")

# Values from LICENSE and the build settings go into XML attributes.
foreach(var IN ITEMS ZOR_PRODUCT_NAME ZOR_FILE_DESCRIPTION ZOR_COPYRIGHT_HOLDER ZOR_TERMINAL_URL MSI_REGISTRY_KEY)
  string(REPLACE "&" "&amp;" ${var} "${${var}}")
  string(REPLACE "<" "&lt;" ${var} "${${var}}")
  string(REPLACE "\"" "&quot;" ${var} "${${var}}")
endforeach()

# wixl reads every source relative to its working folder: a private one beside OUTPUT, with the
# staged files, the icon and the package description.
get_filename_component(OUTPUT "${OUTPUT}" ABSOLUTE)
set(work "${OUTPUT}.work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
set(payload "${ZOR_EXECUTABLE_NAME}" "${ZOR_GUI_EXECUTABLE_NAME}" README.txt LICENSE.txt)
foreach(name IN LISTS payload)
  if(NOT EXISTS "${STAGE}/${name}")
    message(FATAL_ERROR "${STAGE}/${name} is missing")
  endif()
  file(COPY_FILE "${STAGE}/${name}" "${work}/${name}")
endforeach()
file(COPY_FILE "${ZOR_ICON_FILE}" "${work}/zor-terminal.ico")

# Everything the package is made from: the files, the icon, the description's template, this
# script (its fix-ups below) and the values put into them.
set(fingerprint "release ${RELEASE}\n")
foreach(file IN LISTS payload ITEMS zor-terminal.ico)
  file(SHA256 "${work}/${file}" sum)
  string(APPEND fingerprint "${file} ${sum}\n")
endforeach()
set(wxs_template "${CMAKE_CURRENT_LIST_DIR}/../res/zor-terminal.wxs.in")
foreach(file IN ITEMS "${wxs_template}" "${CMAKE_CURRENT_LIST_FILE}")
  file(SHA256 "${file}" sum)
  get_filename_component(name "${file}" NAME)
  string(APPEND fingerprint "${name} ${sum}\n")
endforeach()
foreach(var IN ITEMS ZOR_PRODUCT_NAME ZOR_FILE_DESCRIPTION ZOR_COPYRIGHT_HOLDER ZOR_TERMINAL_URL ZOR_EXECUTABLE_NAME
                    ZOR_GUI_EXECUTABLE_NAME)
  string(APPEND fingerprint "${var} ${${var}}\n")
endforeach()
string(UUID MSI_PRODUCT_CODE NAMESPACE ${namespace} NAME "product ${fingerprint}" TYPE SHA1 UPPER)
configure_file("${wxs_template}" "${work}/zor-terminal.wxs" @ONLY)

# The cabinet records each file's time, and wixl and msibuild stamp the summary with the clock:
# all of them are pinned to SOURCE_DATE_EPOCH.
string(TIMESTAMP clock "%Y-%m-%d %H:%M:%S" UTC)
execute_process(COMMAND touch -d "${clock} UTC" ${payload} zor-terminal.ico WORKING_DIRECTORY "${work}"
                COMMAND_ERROR_IS_FATAL ANY)
# -f: the clock stands still, so a slow start cannot move a time stamp by a second.
set(pinned "${CMAKE_COMMAND}" -E env TZ=UTC faketime -f "${clock}")

function(run_step what)
  execute_process(COMMAND ${pinned} ${ARGN} WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE log ERROR_VARIABLE log)
  # wixl warns about attributes it does not know; anything else it says is an error.
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${log}")
  endif()
endfunction()

set(msi "${work}/package.msi")
run_step("wixl" wixl --arch x64 --output "${msi}" zor-terminal.wxs)

# What wixl cannot express, set in the tables afterwards:
# - the shortcut's show command (it ignores Shortcut/@Show): 1, SW_SHOWNORMAL, as the program it
#   starts, zor-terminalw.exe, has no console window to keep out of the way and shows its
#   message boxes with the show command it was given;
# - the executables' file version (it does not read version resources), so the installer's
#   file-versioning rules see a versioned file, as with any other installer;
# - the install folder in Apps & features (it has no SetProperty): a type 51 action, which sets a
#   property, after CostFinalize has resolved INSTALLDIR;
# - the product's registry key removed with everything under it on uninstall (it has no
#   RegistryKey/@ForceDeleteOnUninstall): the Registry row named "-";
# - another build of the same release replaces the installed one (it has no
#   MajorUpgrade/@AllowSameVersionUpgrades): the upgrade row also takes its maximum version
#   (512, besides 1, which carries the installed feature states over);
# - no file hash for the executables, now that they are versioned: hashes are for unversioned files.
# The file version is the one in the executable's resources: YYYY.MMDD.0.0.
zor_file_version("${RELEASE}" year month_day)
set(file_version "${year}.${month_day}.0.0")
set(fixups
    "UPDATE `Shortcut` SET `ShowCmd` = 1 WHERE `Shortcut` = 'StartMenuShortcut'"
    "UPDATE `File` SET `Version` = '${file_version}', `Language` = '1033' WHERE `File` = 'zor_terminal.exe' OR `File` = 'zor_terminalw.exe'"
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)"
    "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('RemoveProductKey', 1, '${registry_key}', '-', 'Launcher')"
    # Attributes is part of the Upgrade table's key, so the row is replaced, not updated.
    "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
    "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${MSI_UPGRADE_CODE}}', '${MSI_VERSION}', 513, 'WIX_UPGRADE_DETECTED')"
    "DELETE FROM `MsiFileHash` WHERE `File_` = 'zor_terminal.exe' OR `File_` = 'zor_terminalw.exe'")
foreach(query IN LISTS fixups)
  run_step("msibuild" msibuild "${msi}" -q "${query}")
endforeach()
# The package code: wixl draws a random one. The database is first finished with a placeholder,
# and the code derived from those bytes.
foreach(code IN ITEMS "00000000-0000-0000-0000-000000000000" final)
  if(code STREQUAL "final")
    file(SHA256 "${msi}" sum)
    string(UUID code NAMESPACE ${namespace} NAME "package ${sum}" TYPE SHA1 UPPER)
  endif()
  run_step("msibuild" msibuild "${msi}" -s "${summary_title}" "${summary_author}" "x64\;1033" "{${code}}")
endforeach()

file(RENAME "${msi}" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
