#include "platform/sim/sim_hid_device.h"
