#include "tpl/OTGStopInterp.h"
