#include "tpl/law/OTGStopInterp.h"
