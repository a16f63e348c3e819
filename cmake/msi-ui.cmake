# The dialogs of the MSI's full-UI install (a double-click in Explorer), included by
# cmake/msi.cmake, which wixl's tables lack. Needs work (the folder msibuild runs in) and
# ui_program_key (the File key of what "Open it now" starts); sets ui_tables, the tables written
# there as .idt files for msibuild -i, and ui_queries, the rows added to wixl's own tables.
#
# There is nothing to choose, so there is no first dialog: the install starts at once and ends in
# ExitDialog, which says the product is installed and where to find it, with a check box to open
# it now. With /qb or /qn Windows Installer runs no InstallUISequence, so nothing is shown or
# started. Windows Installer's rules for a package with a Dialog table (ICE20): the exit,
# user-exit and fatal-error dialogs at -1, -2 and -3 of both UI sequences, and an error dialog
# (ErrorDialog) with the Error style bit, ErrorText first, and the buttons A, C, I, N, O, R and Y
# ending it with ErrorAbort to ErrorYes, all of one size and height.
#
# Sizes are in installer units (a dialog unit of the default font); the Control attributes used:
# 1 visible, 2 enabled, 0x20000 no & prefix (names may hold an ampersand), 0x10000 the Error style.

set(text_visible 131075)  # visible, enabled, no prefix
set(text_hidden 131074)   # enabled, no prefix: shown by a ControlCondition
set(button 3)             # visible, enabled

set(ui_idt_Dialog [=[
Dialog	HCentering	VCentering	Width	Height	Attributes	Title	Control_First	Control_Default	Control_Cancel
s72	i2	i2	i2	i2	I4	L128	s50	S50	S50
Dialog	Dialog
ExitDialog	50	50	300	140	3	[ProductName] Setup	Finish	Finish	Finish
UserExit	50	50	300	110	3	[ProductName] Setup	Finish	Finish	Finish
FatalError	50	50	300	110	3	[ProductName] Setup	Finish	Finish	Finish
ErrorDlg	50	50	270	105	65539	[ProductName] Setup	ErrorText		
]=])

set(ui_idt_Control [=[
Dialog_	Control	Type	X	Y	Width	Height	Attributes	Property	Text	Control_Next	Help
s72	s50	s20	i2	i2	i2	i2	I4	S72	L0	S50	L50
Control	Dialog_	Control
ExitDialog	Installed	Text	20	15	260	20	@text_visible@		{\ZorTitle}[ProductName] is installed		
ExitDialog	InStartMenu	Text	20	42	260	30	@text_visible@		It is in the Start menu: choose [ProductName] there to open the terminal in your web browser.		
ExitDialog	Removed	Text	20	15	260	20	@text_hidden@		{\ZorTitle}[ProductName] is removed		
ExitDialog	Open	CheckBox	20	80	260	15	@button@	OPENAFTERINSTALL	Open [ProductName] now	Finish	
ExitDialog	Finish	PushButton	225	110	60	17	@button@		Finish	Open	
UserExit	Title	Text	20	15	260	20	@text_visible@		{\ZorTitle}[ProductName] Setup was cancelled		
UserExit	Body	Text	20	42	260	30	@text_visible@		Nothing was changed on this computer.		
UserExit	Finish	PushButton	225	80	60	17	@button@		Finish		
FatalError	Title	Text	20	15	260	20	@text_visible@		{\ZorTitle}[ProductName] Setup ended with an error		
FatalError	Body	Text	20	42	260	30	@text_visible@		Nothing was changed on this computer.		
FatalError	Finish	PushButton	225	80	60	17	@button@		Finish		
ErrorDlg	ErrorText	Text	15	15	240	50	@text_visible@				
ErrorDlg	A	PushButton	15	75	50	17	@button@		Abort		
ErrorDlg	C	PushButton	15	75	50	17	@button@		Cancel		
ErrorDlg	I	PushButton	15	75	50	17	@button@		Ignore		
ErrorDlg	N	PushButton	15	75	50	17	@button@		No		
ErrorDlg	O	PushButton	15	75	50	17	@button@		OK		
ErrorDlg	R	PushButton	15	75	50	17	@button@		Retry		
ErrorDlg	Y	PushButton	15	75	50	17	@button@		Yes		
]=])

# On removal (REMOVE set) the exit dialog says so, with nothing to open. In the per-machine package
# the check box is also hidden, and its action never run, when the installer's own process is
# elevated (MsiRunningElevated: an install from an elevated prompt, as administrators are told to
# run it): the program would start elevated, and so the browser it opens. A double-click from
# Explorer leaves the dialog's process unelevated (only the installing service is), and the box is
# there as in the per-user package.
if(SCOPE STREQUAL "machine")
  set(open_hidden_when "REMOVE OR MsiRunningElevated")
  set(open_runs_when "OPENAFTERINSTALL AND NOT REMOVE AND NOT MsiRunningElevated")
else()
  set(open_hidden_when "REMOVE")
  set(open_runs_when "OPENAFTERINSTALL AND NOT REMOVE")
endif()
set(ui_idt_ControlCondition [=[
Dialog_	Control_	Action	Condition
s72	s50	s50	s255
ControlCondition	Dialog_	Control_	Action	Condition
ExitDialog	Installed	Hide	REMOVE
ExitDialog	InStartMenu	Hide	REMOVE
ExitDialog	Open	Hide	@open_hidden_when@
ExitDialog	Removed	Show	REMOVE
]=])

set(ui_idt_ControlEvent [=[
Dialog_	Control_	Event	Argument	Condition	Ordering
s72	s50	s50	s255	S255	I2
ControlEvent	Dialog_	Control_	Event	Argument	Condition
ExitDialog	Finish	DoAction	OpenAfterInstall	@open_runs_when@	1
ExitDialog	Finish	EndDialog	Return	1	2
UserExit	Finish	EndDialog	Exit	1	1
FatalError	Finish	EndDialog	Exit	1	1
ErrorDlg	A	EndDialog	ErrorAbort	1	1
ErrorDlg	C	EndDialog	ErrorCancel	1	1
ErrorDlg	I	EndDialog	ErrorIgnore	1	1
ErrorDlg	N	EndDialog	ErrorNo	1	1
ErrorDlg	O	EndDialog	ErrorOk	1	1
ErrorDlg	R	EndDialog	ErrorRetry	1	1
ErrorDlg	Y	EndDialog	ErrorYes	1	1
]=])

# Windows 10's dialog font; StyleBits 1 is bold.
set(ui_idt_TextStyle [=[
TextStyle	FaceName	Size	Color	StyleBits
s72	s32	i2	I4	I2
TextStyle	TextStyle
ZorDefault	Segoe UI	9		
ZorTitle	Segoe UI	12		1
]=])

set(ui_tables Dialog Control ControlCondition ControlEvent TextStyle)
foreach(table IN LISTS ui_tables)
  string(CONFIGURE "${ui_idt_${table}}" idt @ONLY)
  string(REGEX REPLACE "^\n" "" idt "${idt}")
  string(REPLACE "\n" "\r\n" idt "${idt}")
  file(WRITE "${work}/${table}.idt" "${idt}")
endforeach()

# "Open it now" (checked unless OPENAFTERINSTALL is cleared) starts the program as the user, after
# the install, without waiting for it (and, per machine, only from an unelevated dialog, above): type 18 (a program of the package) + 64 (its exit code is
# not checked) + 128 (asynchronous).
set(ui_queries
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ErrorDialog', 'ErrorDlg')"
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('DefaultUIFont', 'ZorDefault')"
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('OPENAFTERINSTALL', '1')"
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`) VALUES ('OpenAfterInstall', 210, '${ui_program_key}')")
foreach(sequence IN ITEMS InstallUISequence AdminUISequence)
  list(APPEND ui_queries
       "INSERT INTO `${sequence}` (`Action`, `Sequence`) VALUES ('ExitDialog', -1)"
       "INSERT INTO `${sequence}` (`Action`, `Sequence`) VALUES ('UserExit', -2)"
       "INSERT INTO `${sequence}` (`Action`, `Sequence`) VALUES ('FatalError', -3)")
endforeach()
