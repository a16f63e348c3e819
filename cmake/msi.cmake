# Builds the Windows Installer package with wixl (msitools). Run by scripts/package as
#   cmake -DSETTINGS=<build>/generated/package/settings.cmake -DSTAGE=<dir> -DOUTPUT=<file.msi>
#         [-DACTION=<file.dll>] [-DRELEASE=YYYYMMDD] [-DSCOPE=user|machine] [-DFACTS=<file>] -P cmake/msi.cmake
# STAGE holds the files to install (the executables, signed or not, README.txt, LICENSE.txt and
# THIRD-PARTY-NOTICES.txt).
# ACTION (default: the build's own, unsigned) is the installers' custom action DLL, signed or not.
# RELEASE defaults to the build's own; the tests build an older release's package with it. SCOPE
# (default user) picks the per-user package (res/zor-terminal.wxs.in: %LOCALAPPDATA%\Programs, no
# elevation) or the per-machine one (res/zor-terminal-machine.wxs.in: Program Files, elevated).
# FACTS, when given, receives the package's ProductCode, UpgradeCode and ProductVersion as
# NAME=VALUE lines, as this script wrote them into the database (for the winget manifest).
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
if(NOT DEFINED SCOPE)
  set(SCOPE user)
endif()
if(NOT DEFINED ACTION)
  set(ACTION "${ZOR_MSI_ACTION}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/ReleaseVersion.cmake")
zor_msi_version("${RELEASE}" MSI_VERSION)

# Codes. The UpgradeCode is the product's identity across all releases and never changes. The
# rest are name-based (SHA-1) UUIDs under this product's own namespace, so no build draws a random
# one:
# - the ProductCode from the finished database (below), so two packages that differ in any byte
#   (another release, host, commit time, signature on the executable, msitools version) are two
#   products, and the later replaces the earlier like any upgrade. Had they one code between them,
#   Windows would take the second for a small update of the first and refuse it (error 1638,
#   "another version of this product is already installed");
# - each component's code from the component: its resources stay at the same place in every
#   release, the rule WiX applies to Guid="*";
# - the package code from the finished database too, so two packages that differ in any byte
#   never share one (Windows would take the one it cached for the other).
# The two packages have an UpgradeCode each, so that neither ever removes the other, and
# components of their own (the same code would have to mean the same key path in both).
set(namespace "BDE8082D-EF1A-49D7-B8E9-ECC646393C5A")
if(SCOPE STREQUAL "user")
  set(MSI_UPGRADE_CODE "2C52AACA-F60F-4556-BE02-A86E1D6C6B89")
  set(wxs_template "${CMAKE_CURRENT_LIST_DIR}/../res/zor-terminal.wxs.in")
  set(component_prefix "component")
  set(registry_root 1)  # HKCU
  # The Environment table's name: = set on install, - take back on removal; no * the user's own.
  set(path_variable "=-PATH")
elseif(SCOPE STREQUAL "machine")
  set(MSI_UPGRADE_CODE "6E0F5B3C-2A1D-4E57-9C0B-7D3F1A8E4B62")
  set(wxs_template "${CMAKE_CURRENT_LIST_DIR}/../res/zor-terminal-machine.wxs.in")
  set(component_prefix "machine component")
  set(registry_root 2)  # HKLM
  # * the system's PATH, which a per-machine package must write (not the installing user's).
  set(path_variable "=-*PATH")
else()
  message(FATAL_ERROR "SCOPE must be user or machine, not '${SCOPE}'")
endif()
foreach(component IN ITEMS PROGRAMS LAUNCHER SHORTCUT PATH)
  string(UUID MSI_COMPONENT_${component} NAMESPACE ${namespace} NAME "${component_prefix} ${component}" TYPE SHA1 UPPER)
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
# The programs (ZOR_PROGRAMS), then the texts. Each program is a File row of the Launcher
# component, keyed as wixl keys a file (its name with - as _), so [#zor_terminal.exe] names it.
set(payload ${ZOR_PROGRAMS} README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
set(MSI_PROGRAM_FILES "")
set(program_keys "")
foreach(program IN LISTS ZOR_PROGRAMS)
  string(REPLACE "-" "_" key "${program}")
  list(APPEND program_keys "${key}")
  string(APPEND MSI_PROGRAM_FILES "<File Id=\"${key}\" Name=\"${program}\" Source=\"${program}\"/>\n              ")
endforeach()
foreach(name IN LISTS payload)
  if(NOT EXISTS "${STAGE}/${name}")
    message(FATAL_ERROR "${STAGE}/${name} is missing")
  endif()
  file(COPY_FILE "${STAGE}/${name}" "${work}/${name}")
endforeach()
file(COPY_FILE "${ZOR_ICON_FILE}" "${work}/zor-terminal.ico")
# The custom action's DLL, a Binary row (not installed).
if(NOT EXISTS "${ACTION}")
  message(FATAL_ERROR "the custom action ${ACTION} is missing")
endif()
get_filename_component(MSI_ACTION_FILE "${ACTION}" NAME)
file(COPY_FILE "${ACTION}" "${work}/${MSI_ACTION_FILE}")

# A placeholder until the database is finished.
set(MSI_PRODUCT_CODE "00000000-0000-0000-0000-000000000000")
configure_file("${wxs_template}" "${work}/zor-terminal.wxs" @ONLY)

# The cabinet records each file's time, and wixl and msibuild stamp the summary with the clock:
# all of them are pinned to SOURCE_DATE_EPOCH.
string(TIMESTAMP clock "%Y-%m-%d %H:%M:%S" UTC)
execute_process(COMMAND touch -d "${clock} UTC" ${payload} zor-terminal.ico "${MSI_ACTION_FILE}" WORKING_DIRECTORY "${work}"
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

# The database's codepage. wixl writes the strings in the Codepage of the description (1252) but
# leaves the database marked 0, so Windows would read them in whatever the machine's ANSI
# codepage is. cmake/Packaging.cmake has refused any text 1252 cannot carry.
file(WRITE "${work}/_ForceCodepage.idt" "\r\n\r\n1252\t_ForceCodepage\r\n")
run_step("msibuild" msibuild "${msi}" -i _ForceCodepage.idt)

# Rows of a table read back from the database, each a string of fields joined by ${sep}.
string(ASCII 31 sep)
function(msi_rows table out)
  execute_process(COMMAND msiinfo export "${msi}" ${table} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msiinfo cannot read the ${table} table")
  endif()
  string(REPLACE "\r" "" text "${text}")
  if(text MATCHES ";")
    message(FATAL_ERROR "the ${table} table holds a ';', which this script cannot read")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  list(SUBLIST lines 3 -1 lines)
  set(rows "")
  foreach(line IN LISTS lines)
    if(NOT line STREQUAL "")
      string(REPLACE "\t" "${sep}" line "${line}")
      list(APPEND rows "${line}")
    endif()
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# Short names (ICE03). A name in the Directory, File and Shortcut tables is "short|long" unless the
# long one is itself a valid 8.3 name; Windows Installer uses the short one when SHORTFILENAMES is
# set or the volume has no long names. wixl writes long names only. The short name is the long
# one's first four letters, digits, - or _, four hex digits of its SHA-1 (so it is the same in
# every build, and unlikely to meet a name another program has in the same folder) and the first
# three characters of its extension, in upper case: zor-terminal.exe is ZOR-xxxx.EXE.
function(short_name long out)
  if(long MATCHES "^([A-Za-z0-9_-]+)(\\.[A-Za-z0-9_-]+)?$")
    string(LENGTH "${CMAKE_MATCH_1}" stem_length)
    string(LENGTH "${CMAKE_MATCH_2}" extension_length)
    if(stem_length LESS_EQUAL 8 AND extension_length LESS_EQUAL 4)
      set(${out} "${long}" PARENT_SCOPE)
      return()
    endif()
  endif()
  set(stem "${long}")
  set(extension "")
  if(long MATCHES "^(.+)\\.([^.]+)$")
    set(stem "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "[^A-Za-z0-9_-]" "" extension "${CMAKE_MATCH_2}")
    string(SUBSTRING "${extension}" 0 3 extension)
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9_-]" "" stem "${stem}")
  string(SUBSTRING "${stem}" 0 4 stem)
  string(SHA1 hash "${long}")
  string(SUBSTRING "${hash}" 0 4 hash)
  set(short "${stem}${hash}")
  if(NOT extension STREQUAL "")
    string(APPEND short ".${extension}")
  endif()
  string(TOUPPER "${short}" short)
  set(${out} "${short}" PARENT_SCOPE)
endfunction()
# Every name with its folder, so no two names in one folder share a short name.
msi_rows(Component components)
foreach(row IN LISTS components)
  string(REPLACE "${sep}" ";" row "${row}")
  list(GET row 0 component)
  list(GET row 2 directory)
  set(folder_of_${component} "${directory}")
endforeach()
set(names "")
msi_rows(Directory directories)
foreach(row IN LISTS directories)
  string(REPLACE "${sep}" ";" row "${row}")
  list(GET row 0 key)
  list(GET row 1 parent)
  list(GET row 2 name)
  # TARGETDIR's SourceDir is the root's conventional name, not a folder to create.
  if(NOT key STREQUAL "TARGETDIR")
    list(APPEND names "Directory${sep}DefaultDir${sep}Directory${sep}${key}${sep}${parent}${sep}${name}")
  endif()
endforeach()
msi_rows(File files)
foreach(row IN LISTS files)
  string(REPLACE "${sep}" ";" row "${row}")
  list(GET row 0 key)
  list(GET row 1 component)
  list(GET row 2 name)
  list(APPEND names "File${sep}FileName${sep}File${sep}${key}${sep}${folder_of_${component}}${sep}${name}")
endforeach()
msi_rows(Shortcut shortcuts)
foreach(row IN LISTS shortcuts)
  string(REPLACE "${sep}" ";" row "${row}")
  list(GET row 0 key)
  list(GET row 1 directory)
  list(GET row 2 name)
  list(APPEND names "Shortcut${sep}Name${sep}Shortcut${sep}${key}${sep}${directory}${sep}${name}")
endforeach()
set(short_names_queries "")
foreach(entry IN LISTS names)
  string(REPLACE "${sep}" ";" entry "${entry}")
  list(GET entry 0 table)
  list(GET entry 1 column)
  list(GET entry 2 key_column)
  list(GET entry 3 key)
  list(GET entry 4 folder)
  list(GET entry 5 name)
  # "." (the parent itself) and names already in short|long form stay as they are.
  if(name STREQUAL "." OR name MATCHES "\\|" OR name MATCHES ":")
    continue()
  endif()
  short_name("${name}" short)
  string(TOUPPER "${short}" upper)
  if(DEFINED short_in_${folder}_${upper})
    message(FATAL_ERROR "'${name}' and '${short_in_${folder}_${upper}}' have the same short name ${short} in ${folder}")
  endif()
  set(short_in_${folder}_${upper} "${name}")
  if(NOT short STREQUAL name)
    string(REPLACE "'" "''" quoted "${short}|${name}")
    list(APPEND short_names_queries "UPDATE `${table}` SET `${column}` = '${quoted}' WHERE `${key_column}` = '${key}'")
  endif()
endforeach()

# What wixl cannot express, set in the tables afterwards:
# - the shortcut's show command (it ignores Shortcut/@Show): 1, SW_SHOWNORMAL, for the GUI program,
#   which has no console window to hide and whose message boxes must not start minimized;
# - each program's file version (it does not read version resources), so the installer's
#   file-versioning rules see versioned files, as with any other installer, and no file hash for
#   them: hashes are for unversioned files;
# - the install folder in Apps & features (it has no SetProperty): a type 51 action, which sets a
#   property, after CostFinalize has resolved INSTALLDIR;
# - the product's registry key removed with everything under it on uninstall (it has no
#   RegistryKey/@ForceDeleteOnUninstall): the Registry row named "-";
# - another build of the same release replaces the installed one (it has no
#   MajorUpgrade/@AllowSameVersionUpgrades): the upgrade row also takes its maximum version
#   (512, besides 1, which carries the installed feature states over);
# - the short names above;
# - the install folder on PATH (it has no Environment element): the PathEntry component's row of
#   the Environment table (below), the two actions that carry it out at their standard places in
#   the sequence, and the component's condition, the public property ADDTOPATH (default 1; any
#   other value installs without touching PATH). The condition is not transitive, so a repair keeps
#   what the install chose. The property is a secure one, so that it reaches the elevated part of
#   a per-machine install.
# - the custom action (it sets the NoImpersonate bit on every action): BroadcastEnvironmentChange,
#   below;
# - the per-machine install folder's permissions (it has no PermissionEx): MsiLockPermissionsEx,
#   below.
# The file version is the one in the executables' resources: YYYY.MMDD.0.0.
# The key goes with the component that writes under it: Launcher per user, the shortcut's per machine.
if(SCOPE STREQUAL "user")
  set(registry_component Launcher)
else()
  set(registry_component StartMenuShortcut)
endif()
zor_file_version("${RELEASE}" year month_day)
set(file_version "${year}.${month_day}.0.0")
set(fixups
    "UPDATE `Shortcut` SET `ShowCmd` = 1 WHERE `Shortcut` = 'StartMenuShortcut'"
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1001)"
    "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('RemoveProductKey', ${registry_root}, '${registry_key}', '-', '${registry_component}')"
    # Attributes is part of the Upgrade table's key, so the row is replaced, not updated.
    "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
    "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${MSI_UPGRADE_CODE}}', '${MSI_VERSION}', 513, 'WIX_UPGRADE_DETECTED')"
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ADDTOPATH', '1')"
    "UPDATE `Component` SET `Condition` = 'ADDTOPATH = \"1\"' WHERE `Component` = 'PathEntry'"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    # WriteEnvironmentStrings and RemoveEnvironmentStrings send no WM_SETTINGCHANGE while a restart
    # of the system is pending (their page says so), and then no window opened before the user
    # signs out sees the new PATH. This action, a function of the DLL in the Binary table, sends it
    # itself. Type 1 (a DLL in the Binary table) + 64 (its result is not checked: it never fails the
    # install). Immediate, not deferred: a deferred action must come before InstallFinalize, and a
    # deferred one in the system context runs as LocalSystem in the service's session 0, whose
    # broadcast reaches no user's windows ("Custom Action Security", "Deferred Execution Custom
    # Actions"); an immediate action runs impersonating the installing user, in the custom action
    # server of the user's own session. After InstallFinalize the script has run: the environment
    # is written (or taken back), whether this was an install, a repair or a removal. Not while an
    # upgrade removes the release it replaces (UPGRADINGPRODUCTCODE): the new release's install
    # sends it once its own PATH entry is written.
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('BroadcastEnvironmentChange', 65, 'EnvironmentBroadcast', 'BroadcastEnvironmentChange')"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('BroadcastEnvironmentChange', 'NOT UPGRADINGPRODUCTCODE', 6610)"
    ${short_names_queries})
foreach(key IN LISTS program_keys)
  list(APPEND fixups
       "UPDATE `File` SET `Version` = '${file_version}', `Language` = '1033' WHERE `File` = '${key}'"
       "DELETE FROM `MsiFileHash` WHERE `File_` = '${key}'")
endforeach()
foreach(query IN LISTS fixups)
  run_step("msibuild" msibuild "${msi}" -q "${query}")
endforeach()
# [~]; appends the folder to the variable as one entry of its own, and takes back only that entry
# on removal; the rest of the value is left as it was.
string(CONFIGURE [=[
Environment	Name	Value	Component_
s72	l255	L255	s72
Environment	Environment
PATH	@path_variable@	[~];[INSTALLDIR]	PathEntry
]=] environment_idt @ONLY)
string(REGEX REPLACE "^\n" "" environment_idt "${environment_idt}")
string(REPLACE "\n" "\r\n" environment_idt "${environment_idt}")
file(WRITE "${work}/Environment.idt" "${environment_idt}")
run_step("msibuild" msibuild "${msi}" -i Environment.idt)
# The per-machine install folder gets a protected DACL, wherever INSTALLDIR puts it: Program Files'
# own rules. Without it, a folder outside Program Files (INSTALLDIR=C:\Tools\ZOR) inherits its
# parent's ACL, where on C:\ any authenticated user may create and change files, and that folder
# is on the system PATH that elevated processes search. P: protected, nothing inherited from the
# parent; AI: its entries pass on to what is created in it. OICI: every entry reaches the files
# and subfolders. SYSTEM (SY) and Administrators (BA) full control (FA); Users (BU) read and
# execute (0x1200a9: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), Program Files' own entry for them.
# No TrustedInstaller (the owner of Windows' own files, not of a product's), and no CREATOR OWNER:
# only the two full-control groups may create anything here, and they need no more. Applied by
# CreateFolders before InstallFiles, so the files inherit it; no condition, so a repair or an
# upgrade puts it back. The CreateFolder row is the folder's (res/zor-terminal-machine.wxs.in).
if(SCOPE STREQUAL "machine")
  set(lock_idt [=[
MsiLockPermissionsEx	LockObject	Table	SDDLText	Condition
s72	s72	s32	l0	S255
MsiLockPermissionsEx	MsiLockPermissionsEx
InstallFolder	INSTALLDIR	CreateFolder	D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)	
]=])
  string(REGEX REPLACE "^\n" "" lock_idt "${lock_idt}")
  string(REPLACE "\n" "\r\n" lock_idt "${lock_idt}")
  file(WRITE "${work}/MsiLockPermissionsEx.idt" "${lock_idt}")
  run_step("msibuild" msibuild "${msi}" -i MsiLockPermissionsEx.idt)
endif()
# wixl's secure properties (its upgrade ones) and ADDTOPATH, read back so none is lost.
execute_process(COMMAND msiinfo export "${msi}" Property OUTPUT_VARIABLE properties RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT properties MATCHES "\nSecureCustomProperties\t([A-Z0-9_;]+)\r?\n")
  message(FATAL_ERROR "msiinfo cannot read wixl's SecureCustomProperties")
endif()
set(secure "${CMAKE_MATCH_1};ADDTOPATH")
string(REPLACE ";" "\\;" secure "${secure}")
run_step("msibuild" msibuild "${msi}" -q "UPDATE `Property` SET `Value` = '${secure}' WHERE `Property` = 'SecureCustomProperties'")

# The dialogs of a full-UI install (a double-click), which wixl cannot build.
# "Open it now" starts what the Start-menu shortcut starts.
msi_rows(Shortcut shortcuts)
list(GET shortcuts 0 shortcut)
string(REPLACE "${sep}" ";" shortcut "${shortcut}")
list(GET shortcut 4 target)
if(NOT target MATCHES "^\\[#(.+)\\]$")
  message(FATAL_ERROR "the shortcut's target '${target}' is not a file of the package")
endif()
set(ui_program_key "${CMAKE_MATCH_1}")
include("${CMAKE_CURRENT_LIST_DIR}/msi-ui.cmake")
foreach(table IN LISTS ui_tables)
  run_step("msibuild" msibuild "${msi}" -i "${table}.idt")
endforeach()
foreach(query IN LISTS ui_queries)
  run_step("msibuild" msibuild "${msi}" -q "${query}")
endforeach()

# The codes from the finished database: first the ProductCode from the database with the
# placeholder codes, then the package code from the database with the ProductCode in place.
function(database_code what out)
  file(SHA256 "${msi}" sum)
  string(UUID code NAMESPACE ${namespace} NAME "${what} ${sum}" TYPE SHA1 UPPER)
  set(${out} "${code}" PARENT_SCOPE)
endfunction()
set(placeholder "00000000-0000-0000-0000-000000000000")
run_step("msibuild" msibuild "${msi}" -s "${summary_title}" "${summary_author}" "x64\;1033" "{${placeholder}}")
database_code(product product_code)
run_step("msibuild" msibuild "${msi}" -q "UPDATE `Property` SET `Value` = '{${product_code}}' WHERE `Property` = 'ProductCode'")
database_code(package package_code)
run_step("msibuild" msibuild "${msi}" -s "${summary_title}" "${summary_author}" "x64\;1033" "{${package_code}}")

file(RENAME "${msi}" "${OUTPUT}")
file(REMOVE_RECURSE "${work}")
if(DEFINED FACTS)
  file(WRITE "${FACTS}" "ProductCode={${product_code}}\nUpgradeCode={${MSI_UPGRADE_CODE}}\nProductVersion=${MSI_VERSION}\n")
endif()
