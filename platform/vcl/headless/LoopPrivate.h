// The headless back end's loop (Loop.cpp): private to the back end.
#pragma once

// The loop may run from now on: posted messages wake it through their descriptor.
void StartHeadlessLoop();
// One turn: what waits is handled; with `wait`, first waits until something does.
void RunHeadlessLoopTurn(bool wait);
// Has a turn that waits end (the application was told to terminate); from any thread.
void WakeHeadlessLoop();
