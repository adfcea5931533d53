#include "fxsave.h"
