@echo off
rem Runs every test program of this bundle and writes test-report.xml beside this file.
rem Works from any folder: %~dp0 is this file's own folder, quoted for spaces. Delayed expansion
rem (on where the registry's DelayedExpansion is 1) would eat a "!" in that folder's name.
setlocal DisableDelayedExpansion
"%~dp0run-tests.exe" %*
exit /b %ERRORLEVEL%
