// Stand-in for the Windows SDK's <fibersapi.h>, which Wine's headers lack:
// the fiber-local storage functions, which Wine's <windows.h> declares.
#pragma once

#include <windows.h>
