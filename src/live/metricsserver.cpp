#include "live/metricsserver.h"
// (to be written)
