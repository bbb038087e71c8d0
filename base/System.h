#pragma once
// What the instance asks of the system it runs on, once for every platform:
// the machine's id, the user's number and a local time's offset from UTC.

#include <ctime>
#include <string>

namespace tav {

// This machine's id: what tells two boxes with one project name apart on a
// broker (Linux: systemd's /etc/machine-id, else D-Bus's copy; Windows: the
// installation's MachineGuid), else the host name, else "unknown".
std::string MachineId();
// The number of the user this process runs as (Linux: the effective uid;
// Windows: the last part of the user's SID).
unsigned long UserNumber();
// The offset from UTC, in seconds, that the system's time zone gives the
// local time `local` (its tm_isdst -1: the zone decides); 0 when it has none.
long UtcOffsetOf(std::tm local);

}  // namespace tav
