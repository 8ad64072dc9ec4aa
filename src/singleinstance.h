// SPDX-License-Identifier: MIT
#pragma once

class TForm1;

// One Quenlar per login session, kept through the session bus: a second start hands over to
// the running one instead of adding a second tray icon and a second poller.
namespace SingleInstance {

// Names the application on the bus and on the desktop.
inline constexpr char AppId[] = "io.github.quenlar.Quenlar";

// True when this process should run: it now owns AppId on the session bus, or there is no
// session bus. False when a Quenlar already runs; that one has been asked to show its window.
[[nodiscard]] bool claim();

// Lets later starts bring window back.
void serve(TForm1* window);

} // namespace SingleInstance
