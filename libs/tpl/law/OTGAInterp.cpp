#include "tpl/law/OTGAInterp.h"
