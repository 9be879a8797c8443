// The folder browser's dialog, which the GUI toolkit's back end (the class library's, in vcl/qt)
// shows: the shell itself draws nothing. Not for use above the platform.
#pragma once

#include <string>

#include "shell/ShlObj.h"

// What became of a browse.
enum class FolderDialogOutcome {
  Chosen,     // the user chose a folder
  Cancelled,  // the user closed the dialog without one
  NoLoop,     // not called on the GUI thread, or there is no application: a modal dialog needs both
  BadRoot,    // the root's name cannot be shown, so there is nothing below it to choose
};

// Shows the dialog for `info`, modal, over the window `info.hwndOwner` where that window has an
// appearance, and lets the user choose a folder below `info.pidlRoot` (anywhere when it is null).
// The dialog has a window handle of its own: `info.lpfn`, when given, receives BFFM_INITIALIZED
// with it once the dialog is up, and the handle takes BFFM_SETSELECTIONA. `chosen` receives the
// chosen folder's path. What the callback throws ends the browse and comes out of here once the
// dialog has closed.
using FolderDialogFunction = FolderDialogOutcome (*)(const BROWSEINFOA& info, std::string& chosen);

// Installs the back end's dialog (at its static initialisation); without one, SHBrowseForFolderA
// fails as it does off the GUI thread.
void SetFolderDialog(FolderDialogFunction show);
