// Platform code may include platform headers.
#include <X11/Xlib.h>
