#include "tpl/OTGAInterp.h"
