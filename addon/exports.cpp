// The library's two entry points; everything else is hidden inside the add-on.
#include "addon/host_api.h"
