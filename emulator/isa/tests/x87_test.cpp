#include "x87.h"
