@echo off
rem The server program for a board that runs one once per incoming message, as
rem "cd SERVERDIR" and then "PROGRAM FILE": copy it into the board's server directory under
rem the name the board's configuration gives, and set the two paths below. Each call hands
rem FILE to tarven --serve in the station directory, which answers it and appends the
rem replies to the board's incoming mail file; the exit status is tarven's. See RUNNING
rem UNDER A BOARD in tarven.txt.
cd /d C:\BBS\STATION
if errorlevel 1 exit /b 1
tarven.exe --serve "%~1" C:\BBS\IMPORT\MAIL.IN
exit /b %ERRORLEVEL%
