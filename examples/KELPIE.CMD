@echo off
rem Runs kelpie.exe once, from the directory that holds it, KELPIE.CFG and
rem KELPIE.EXC; the Task Scheduler or the mailer's event starts it:
rem   schtasks /Create /TN Kelpie /SC HOURLY /ST 00:17 /RU fido /RP *
rem            /TR "C:\FIDO\KELPIE\KELPIE.CMD"
rem A stop at start-up (the configuration cannot be read, a directory is
rem missing, a switch has a wrong value) is written to standard output or
rem standard error only, never to the log: both go to KELPIE.RUN, with a
rem line for every run that ended with an exit code other than 0.
cd /d "%~dp0"
kelpie.exe >>KELPIE.RUN 2>&1
if errorlevel 1 echo %DATE% %TIME% kelpie.exe ended with exit code %ERRORLEVEL% >>KELPIE.RUN
