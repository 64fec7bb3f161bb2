// Portable code that includes a platform header.
#include <windows.h>
#include "platform/linux/x11_platform.hpp"
