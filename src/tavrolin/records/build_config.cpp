#include "tavrolin/records/build_config.h"
