#include "chromvale/bmp.h"
