// What tells this installation of the program from a copy of its home on
// another machine or under another user: a digest of the machine's id and
// the user's id. A home carries files written by the installation that made
// them; comparing the mark they hold with this one tells whether they came
// along with a copied home.
//
// The machine's id is /etc/machine-id, else /var/lib/dbus/machine-id, else
// the host name. The test programs may name another one with the test
// override "testMachineId" (common/service_config.h), so that a test can
// open one home as if on a second machine; the desktop program never does.
// The mark does not depend on where the home lies: a home moved to another
// folder of the same machine and user is still this installation's.
//
// Thread-safety: reads files only; any thread.
#pragma once

#include <string>

namespace lumora::platform {

// "m1-" and 32 lowercase hexadecimal digits; the same on every call for one
// machine and user.
std::string installation_mark();

}  // namespace lumora::platform
