/*
 * Storage for the add-on's host table, every slot null until a table is copied in, and the init
 * flag.
 */
#include "addon/host_api.h"

addon_host_api host_api{};
std::atomic<bool> initialized{false};
