#include "mcproto/codec.hpp"
