// The system's reference-counted interfaces, for win/Unknwn.h.
#pragma once

#include <unknwn.h>
