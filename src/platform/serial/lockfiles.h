#pragma once
// Opening a port takes a lock file (Qt's "LCK..<device>", in the first
// writable of the system's lock folders, /run/lock here, else /tmp); closing
// the port or ending the program normally removes it. A run that was killed
// leaves it behind, and Qt clears it only when that same device is opened
// again. Removes the locks of this program and user, on this machine, whose
// process has gone and that nobody holds.
void removeSerialLocksOfEndedRuns();
