#include "platform/X11Windows.h"
