#include "tavrolin/build_config.h"
