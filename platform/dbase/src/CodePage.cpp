#include "dbase/CodePage.h"
