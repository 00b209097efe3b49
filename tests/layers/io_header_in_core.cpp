// Must not build: the I/O layer's headers are afkio's, not afkcore's.
#include "afk/runtime.hpp"
