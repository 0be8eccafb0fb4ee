#pragma once
// Where no session bus exists, Qt is kept from looking for one.
//
// On X11, Qt's accessibility bridge asks for the session bus when the first
// window is shown. With DBUS_SESSION_BUS_ADDRESS unset, the D-Bus library
// then starts Qt's D-Bus thread, which forks `dbus-launch --autolaunch`
// (searched along the whole PATH) while the window's thread waits for it,
// and the thread stays for the rest of the run with nothing to serve. A
// screen reader cannot be reached without that bus anyway (or it names its
// own bus in AT_SPI_BUS_ADDRESS, which the bridge reads first).
//
// After skipAbsentSessionBus(), QDBusConnection::sessionBus() returns a
// connection that is not connected, at once and with no thread, when
// DBUS_SESSION_BUS_ADDRESS is unset or empty and no per-user bus listens at
// $XDG_RUNTIME_DIR/bus (where the D-Bus library looks next). Otherwise, and
// before the call, it is Qt's own. It takes effect for Qt's own callers too:
// the executable's definition comes before Qt's in the dynamic linker's
// search.
void skipAbsentSessionBus();
// Whether a session bus could be reached, by the rule above.
bool sessionBusMayExist();
