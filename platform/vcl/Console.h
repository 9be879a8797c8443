// Console programs: the class library's forms, components and loop in a program that shows no
// window and needs no display (a command for scripts and terminals).
#pragma once

// Call before Application->Initialize. Forms are then made as usual but can never appear
// anywhere, with or without a desktop; keep Application->ShowMainForm False as well, so that Run
// does not try to show the main form.
void InitializeWithoutDisplay();
