// A subsystem that reaches into the application layer.
#include "app/program.hpp"
