#include "data/WideString.h"
