#include "live/mqttpublisher.h"
// (to be written)
