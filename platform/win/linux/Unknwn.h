// The stand-in of the reference-counted interfaces' root, for win/Unknwn.h: counting only, as
// nothing here asks an object for its other interfaces.
#pragma once

#include "win/Windows.h"

struct IUnknown {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
