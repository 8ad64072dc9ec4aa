// SPDX-License-Identifier: MIT
#pragma once

class QString;
class TForm1;

// One Quenlar per login session, kept through the session bus: a second start hands over to
// the running one instead of adding a second tray icon and a second poller.
namespace SingleInstance {

// True when this process should run: it now owns appId on the session bus, or there is no
// session bus, or it cannot hand over (the name may not be owned, or its owner did not answer
// Activate within a second), which it says on stderr. False when a running Quenlar has
// answered Activate, and so shows its window.
[[nodiscard]] bool claim(const QString& appId);

// Lets later starts bring window back.
void serve(const QString& appId, TForm1* window);

} // namespace SingleInstance
