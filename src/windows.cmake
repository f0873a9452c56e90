# The Windows build's own targets: the windows (ui/win32) and the COM component (service/windows).
