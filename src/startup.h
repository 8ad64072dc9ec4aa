// SPDX-License-Identifier: MIT
#pragma once

// What start-up settles before Qt asks the desktop for anything, so that a desktop service that
// takes a call and never answers cannot hold the window back.

// Before QApplication is made: Quenlar stays out of session management. It keeps no session
// state, and a session starts it at login from its desktop entry in the autostart folder; Qt
// would otherwise wait in its constructor for the session manager's answer, however long.
void leaveSessionManagement();

// Before the first widget is made: when the accessibility bus's launcher holds its name on the
// session bus but does not answer within timeoutMs, Qt is told to connect to the accessibility
// bus whenever the launcher answers, rather than wait on it (25 s a read, twice). False when it
// had to be told, which it says on stderr.
bool settleAccessibility(int timeoutMs = 2000);
