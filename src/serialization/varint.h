#pragma once
// Chain varints (tools::write_varint, tools::get_varint_data, tools::read_varint). The codec sits
// with the support types so that the crypto layer, below this one, encodes output indices with it.

#include "tesso/leb128.h"
