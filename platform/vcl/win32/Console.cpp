// Console programs on Windows: windows that are never shown need nothing more than any other.
#include "vcl/Console.h"

void InitializeWithoutDisplay() {}
